// The discovery protocol's datagram codec: every message round-trips, and
// anything that does not validate is rejected without reading past the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "sdk/wire/Wire.h"

namespace vkr::sdk::wire {
namespace {

// The message types exercised below; each is round-tripped both as a request and as an answer.
constexpr Type kTypes[] = {Type::Search,
                           Type::GetIfConfig,
                           Type::GetIPConfig,
                           Type::GetName,
                           Type::GetEnvironmentMode,
                           Type::GetKernelInfo,
                           Type::Login,
                           Type::Logout,
                           Type::SetIPConfig,
                           Type::SetIP,
                           Type::SetNetmask,
                           Type::SetGateway,
                           Type::SetName,
                           Type::UpgradeOpen,
                           Type::Upload};

// Randomised messages; the seed is printed so a failure can be replayed with
// VKR_SEED=<n>.
unsigned seed() {
    // The seed is chosen once per process, from VKR_SEED when it is set and from
    // std::random_device otherwise, so every test and the printed trace use the same value.
    static const unsigned s = [] {
        const char* env = std::getenv("VKR_SEED");
        // strtoul without an end pointer turns a non-numeric VKR_SEED into seed 0 rather than an
        // error.
        return env != nullptr ? static_cast<unsigned>(std::strtoul(env, nullptr, 10))
                              : std::random_device{}();
    }();
    return s;
}

Message randomMessage(std::mt19937& rng, Type type, bool answer) {
    // The result of layoutOf is dereferenced, so every type in kTypes must have a layout as a
    // request and as an answer.
    const auto layout = *layoutOf(static_cast<std::uint8_t>(type), answer);
    Message m;
    m.type = type;
    m.answer = answer;
    m.id = rng();
    m.session = rng();
    for (auto& b : m.mac) {
        b = static_cast<std::uint8_t>(rng());
    }
    // Requests carry status 0; only answers get a random status.
    m.status = answer ? static_cast<std::int32_t>(rng()) : 0;
    // Only the first layout.values entries are filled; the rest keep their defaults, as the layout
    // does not carry them.
    for (std::size_t i = 0; i < layout.values; ++i) {
        m.values[i] = rng();
    }
    // The text length runs from 0 to textSize inclusive, so a 40-character field gives lengths 0
    // to 40, the empty and the full field among them.
    const std::size_t textLength = layout.textSize == 0 ? 0 : rng() % (layout.textSize + 1);
    for (std::size_t i = 0; i < textLength; ++i) {
        // Printable ASCII from 0x20 to 0x7E only, since control characters in text are rejected by
        // decode.
        m.text.push_back(static_cast<char>(0x20 + rng() % 0x5F));
    }
    for (std::size_t i = 0; i < layout.blobSize; ++i) {
        m.blob[i] = static_cast<std::uint8_t>(rng());
    }
    return m;
}

// Field by field, so a failure names the field that did not survive the round trip.
void expectSame(const Message& a, const Message& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.answer, b.answer);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.session, b.session);
    EXPECT_EQ(a.mac, b.mac);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.blob, b.blob);
}

// Each encoded message must have exactly the table size for its type and direction, fit in one
// datagram and state its own length in the header.
TEST(Wire, EveryMessageRoundTripsAtItsTableSize) {
    std::mt19937 rng(seed());
    SCOPED_TRACE("VKR_SEED=" + std::to_string(seed()));
    for (Type type : kTypes) {
        for (bool answer : {false, true}) {
            for (int round = 0; round < 20; ++round) {
                const Message m = randomMessage(rng, type, answer);
                const auto bytes = encode(m);
                ASSERT_EQ(bytes.size(), messageSize(type, answer));
                ASSERT_LE(bytes.size(), kMaxDatagram);
                // Bytes 6 and 7 hold the total length little-endian: a 300-byte datagram has 0x2C
                // at byte 6 and 0x01 at byte 7.
                EXPECT_EQ(bytes[6] | (bytes[7] << 8), static_cast<int>(bytes.size()))
                    << "length field";
                Message back;
                ASSERT_EQ(decode(bytes, back), DecodeError::None)
                    << static_cast<int>(type) << " " << answer;
                expectSame(back, m);
            }
        }
    }
}

// A SetName request with a short text, so the bytes after the text are zero padding that the
// damage cases below can change.
Message sample() {
    Message m;
    m.type = Type::SetName;
    m.id = 0x11223344;
    m.session = 7;
    m.mac = {2, 0, 1, 2, 3, 4};
    m.text = "clock";
    return m;
}

TEST(Wire, EveryCutShortDatagramIsRejected) {
    const auto bytes = encode(sample());
    // Every length from 0 to one short of the full size must fail.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // A copy of exactly n bytes, so that ASan sees any read past it.
        const std::vector<std::uint8_t> cut(bytes.begin(),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(n));
        Message m;
        const auto e = decode(cut, m);
        // Either error is accepted, since which one a cut gives depends on whether the header
        // itself is complete.
        EXPECT_TRUE(e == DecodeError::TooShort || e == DecodeError::LengthMismatch)
            << n << ": " << toString(e);
    }
}

TEST(Wire, MalformedDatagramsAreRejectedForTheirReason) {
    struct Case {
        const char* what;
        void (*damage)(std::vector<std::uint8_t>&);
        DecodeError expected;
    };
    // Each case damages a fresh encoding of sample() and names the error decode must report.
    const Case cases[] = {
        {"magic", [](auto& b) { b[1] = 'X'; }, DecodeError::BadMagic},
        {"version", [](auto& b) { b[4] = 2; }, DecodeError::BadVersion},
        {"length field too big", [](auto& b) { b[6] += 1; }, DecodeError::LengthMismatch},
        {"length field too small", [](auto& b) { b[6] -= 1; }, DecodeError::LengthMismatch},
        {"a byte too many", [](auto& b) { b.push_back(0); }, DecodeError::LengthMismatch},
        {"size of another type, length field agreeing",
         [](auto& b) {
             // Four more bytes with the length field updated to match: the datagram agrees with
             // itself but not with the table size for SetName.
             b.resize(b.size() + 4);
             b[6] = static_cast<std::uint8_t>(b.size());
         },
         DecodeError::LengthMismatch},
        {"unknown type", [](auto& b) { b[5] = 0x7F; }, DecodeError::UnknownType},
        {"type zero", [](auto& b) { b[5] = 0x00; }, DecodeError::UnknownType},
        {"answer of a request-sized datagram", [](auto& b) { b[5] |= kAnswerBit; },
         DecodeError::LengthMismatch},
        {"text not zero after its end", [](auto& b) { b.back() = 'x'; }, DecodeError::BadText},
        {"control character in text", [](auto& b) { b[kHeaderSize + 8] = '\n'; },
         DecodeError::BadText},
    };
    for (const auto& c : cases) {
        auto bytes = encode(sample());
        c.damage(bytes);
        Message m;
        // A marker id, checked below to be left unchanged.
        m.id = 99;
        EXPECT_EQ(decode(bytes, m), c.expected) << c.what;
        EXPECT_EQ(m.id, 99u) << c.what << ": a rejected datagram leaves the output alone";
    }
}

// Exactly kNameChars characters fill the field with no room for a terminating zero and must still
// decode; a longer text is cut to the field.
TEST(Wire, TextFillingItsWholeFieldNeedsNoTerminator) {
    Message m = sample();
    m.text = std::string(kNameChars, 'n');
    Message back;
    ASSERT_EQ(decode(encode(m), back), DecodeError::None);
    EXPECT_EQ(back.text, m.text);
    m.text += "overflow";
    ASSERT_EQ(decode(encode(m), back), DecodeError::None);
    EXPECT_EQ(back.text, std::string(kNameChars, 'n')) << "cut to the field";
}

// answers compares id, type, MAC and the answer flag; each mismatch case changes one of them.
TEST(Wire, AnAnswerMatchesOnlyItsOwnRequest) {
    Message request;
    request.type = Type::GetName;
    request.id = 1234;
    request.mac = {2, 0, 127, 0, 30, 1};
    Message answer = request;
    answer.answer = true;
    EXPECT_TRUE(answers(request, answer));

    struct Case {
        const char* what;
        void (*change)(Message&);
    };
    const Case mismatches[] = {
        {"other id", [](Message& a) { a.id = 1235; }},
        {"other type", [](Message& a) { a.type = Type::GetEnvironmentMode; }},
        {"other appliance", [](Message& a) { a.mac[5] = 2; }},
        {"not an answer", [](Message& a) { a.answer = false; }},
    };
    for (const auto& c : mismatches) {
        Message a = answer;
        c.change(a);
        EXPECT_FALSE(answers(request, a)) << c.what;
    }
    // A search names no appliance: whoever answers it counts.
    request.type = Type::Search;
    // A zero MAC on the request.
    request.mac = {};
    answer.type = Type::Search;
    EXPECT_TRUE(answers(request, answer));
}

}  // namespace
}  // namespace vkr::sdk::wire

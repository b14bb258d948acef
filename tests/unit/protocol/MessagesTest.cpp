// Every message as bytes on the wire, and decoding what the appliance sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Ipv4.h"
#include "protocol/Messages.h"

namespace vkr::protocol {
namespace {

// Builds the eight-byte frame header: group goes to byte 6, and the payload size in bytes goes to
// byte 7, which is why frameOf reads the payload from byte 8.
Bytes header(std::uint8_t group, std::uint8_t length) {
    return {0xFF, 'Q', 'O', 'R', 0x00, 0x01, group, length};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Dereferences the parse result without a check, so only well-formed dotted addresses may be
// passed.
std::uint32_t addr(const char* dotted) {
    return *base::parseIpv4(dotted);
}

// One encoder call with the bytes it must produce; name labels the failure message.
struct SenderCase {
    const char* name;
    Bytes actual;
    Bytes expected;
};

TEST(Messages, ClientFramesByteForByte) {
    std::array<std::uint32_t, kBroadcastAddressCount> none{};
    std::array<std::uint32_t, kBroadcastAddressCount> two{};
    two[0] = addr("10.0.0.1");
    two[3] = addr("10.0.0.4");
    std::array<std::uint32_t, kBroadcastAddressCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = addr(("10.1.1." + std::to_string(i + 1)).c_str());
    }

    // The interval goes out low byte first, so 300 = 0x012C gives 0x2C, 0x01, and 65836 keeps only
    // its low 16 bits and gives the same bytes. Debug values other than 1 give 0x00. For broadcast
    // addresses, zero slots are skipped and filled ones are written in slot order until count of
    // them are out: count 2 with slots 0 and 3 filled gives 2 + 2×4 = 10 payload bytes.
    const SenderCase cases[] = {
        {"ChallengeRequest", encodeChallengeRequest(), concat(header(0x00, 1), {0x00})},
        {"SettingsRequest", encodeSettingsRequest(), concat(header(0x01, 1), {0x00})},
        {"Commit", encodeCommit(), concat(header(0x01, 1), {0x08})},
        {"SetDebug 1", encodeSetDebug(1), concat(header(0x01, 2), {0x84, 0x01})},
        {"SetDebug 0", encodeSetDebug(0), concat(header(0x01, 2), {0x84, 0x00})},
        {"SetDebug 2 is off", encodeSetDebug(2), concat(header(0x01, 2), {0x84, 0x00})},
        {"SetDebug -1 is off", encodeSetDebug(-1), concat(header(0x01, 2), {0x84, 0x00})},
        {"SetSyslogServer", encodeSetSyslogServer(addr("192.168.1.9")),
         concat(header(0x01, 5), {0x81, 192, 168, 1, 9})},
        {"SetSyslogServer off", encodeSetSyslogServer(0),
         concat(header(0x01, 5), {0x81, 0, 0, 0, 0})},
        {"SetBroadcastInterval 300", encodeSetBroadcastInterval(300),
         concat(header(0x01, 3), {0x82, 0x2C, 0x01})},
        {"SetBroadcastInterval keeps the low 16 bits", encodeSetBroadcastInterval(65536 + 300),
         concat(header(0x01, 3), {0x82, 0x2C, 0x01})},
        {"SetBroadcastAddresses 0", encodeSetBroadcastAddresses(0, none),
         concat(header(0x01, 2), {0x83, 0x00})},
        {"SetBroadcastAddresses fields 0 and 3", encodeSetBroadcastAddresses(2, two),
         concat(header(0x01, 10), {0x83, 0x02, 10, 0, 0, 1, 10, 0, 0, 4})},
        {"SetBroadcastAddresses stops at count", encodeSetBroadcastAddresses(1, two),
         concat(header(0x01, 6), {0x83, 0x01, 10, 0, 0, 1})},
        {"SetPassword", encodeSetPassword("abc"),
         concat(header(0x01, 6), {0x85, 0x04, 0xC2, 0xC0, 0xC2, 0x00})},
        {"SetPassword empty", encodeSetPassword(""), concat(header(0x01, 3), {0x85, 0x01, 0x00})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
    // Ten addresses make a payload of 2 + 10×4 = 42 bytes, which is the length at byte 7, and a
    // frame of 8 + 42 = 50.
    const Bytes ten = encodeSetBroadcastAddresses(10, all);
    EXPECT_EQ(ten.size(), 50u);
    EXPECT_EQ(ten[7], 42);
}

// What the appliance decodes is what the client meant (the simulator relies on it).
TEST(Messages, ClientFramesDecodeOnTheApplianceSide) {
    // Reads the frame back the way frameOf does and decodes it as the appliance would.
    auto decode = [](const Bytes& bytes) {
        Frame f{bytes[6], Bytes(bytes.begin() + 8, bytes.end())};
        return decodeClientMessage(f);
    };
    auto pw = decode(encodeSetPassword("secret"));
    ASSERT_TRUE(pw && std::holds_alternative<SetPasswordMessage>(*pw));
    EXPECT_EQ(std::get<SetPasswordMessage>(*pw).password, "secret");

    std::array<std::uint32_t, kBroadcastAddressCount> two{};
    two[1] = addr("1.2.3.4");
    two[9] = addr("5.6.7.8");
    auto ba = decode(encodeSetBroadcastAddresses(2, two));
    ASSERT_TRUE(ba && std::holds_alternative<SetBroadcastAddressesMessage>(*ba));
    // Only the two filled slots, 1 and 9, come back, as a two-element list in slot order.
    EXPECT_EQ(std::get<SetBroadcastAddressesMessage>(*ba).addresses,
              (std::vector<std::uint32_t>{two[1], two[9]}));

    auto interval = decode(encodeSetBroadcastInterval(65536 + 300));
    ASSERT_TRUE(interval);
    // The decoded interval is the 300 left after the encoder dropped the 65536.
    EXPECT_EQ(std::get<SetBroadcastIntervalMessage>(*interval).seconds, 300);
}

TEST(LoginDigest, IsMd5OfPasswordDirectlyFollowedByChallenge) {
    // RFC 1321 test vectors: md5("abc") and md5("").
    const Digest abc{0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                     0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    const Digest empty{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                       0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    EXPECT_EQ(loginDigest("abc", ""), abc);
    EXPECT_EQ(loginDigest("a", "bc"), abc) << "no separator between the two";
    EXPECT_EQ(loginDigest("", "abc"), abc) << "an empty password leaves the challenge alone";
    EXPECT_EQ(loginDigest("", ""), empty);
    using namespace std::string_literals;
    // The std::string literals keep their embedded zeros, so this checks that each argument is
    // read only up to its first zero: "a" and "bc" remain and hash like "abc".
    EXPECT_EQ(loginDigest("a\0zz"s, "bc\0yy"s), abc) << "each text ends at its first zero";
}

TEST(LoginResponse, CarriesTheDigestBytesBeforeTheFirstZero) {
    Digest noZero;
    for (std::size_t i = 0; i < noZero.size(); ++i) {
        // 0x11 times 1 to 16, cast to a byte: the last, 0x110, wraps to 0x10, so no byte is zero.
        noZero[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    }
    const Bytes full = encodeLoginResponse(noZero);
    // A full response payload is 0x01, length byte 17, the 16 scrambled digest bytes and a closing
    // 0x00, 19 bytes in all, so 8 + 19 = 27.
    ASSERT_EQ(full.size(), 27u);
    EXPECT_EQ(full[7], 19);
    EXPECT_EQ(full[8], 0x01);
    EXPECT_EQ(full[9], 17);
    // The key index counts down: the first of 16 bytes uses scrambleKey(16) and the last uses
    // scrambleKey(1), the number of bytes left including the current one.
    EXPECT_EQ(full[10], noZero[0] ^ scrambleKey(16));
    EXPECT_EQ(full[25], noZero[15] ^ scrambleKey(1));
    EXPECT_EQ(full[26], 0x00);

    Digest zeroAt5 = noZero;
    zeroAt5[5] = 0;
    const Bytes cut = encodeLoginResponse(zeroAt5);
    // A zero at index 5 keeps bytes 0 to 4: payload 0x01, 6, five bytes and 0x00 is 8 bytes, so
    // the frame is 16, and the first byte now uses scrambleKey(5).
    ASSERT_EQ(cut.size(), 16u);
    EXPECT_EQ(cut[7], 8);
    EXPECT_EQ(cut[9], 6);
    EXPECT_EQ(cut[10], zeroAt5[0] ^ scrambleKey(5));

    Digest zeroFirst = noZero;
    zeroFirst[0] = 0;
    // A zero first byte leaves an empty digest: only 0x01, length 1 and the closing 0x00.
    EXPECT_EQ(encodeLoginResponse(zeroFirst), concat(header(0x00, 3), {0x01, 0x01, 0x00}));
}

Frame frameOf(const Bytes& bytes) {
    return Frame{bytes[6], Bytes(bytes.begin() + 8, bytes.end())};
}

TEST(SettingsReport, DecodesEveryField) {
    // The layout is byte 0 for the kind of settings answer, 2 for debug, 3 to 6 for the syslog
    // address, 7 to 8 for the interval and 9 to 12 for the serial (both low byte first), then ten
    // four-byte addresses at 13 to 52. So 0x01, 0x02 at 9 and 10 is 0x0201 = 513, and byte 52
    // closes the tenth address (13 + 9×4 = 49 to 52).
    Bytes payload(53, 0);
    payload[0] = 0x00;
    payload[2] = 1;  // debug
    const std::uint8_t syslog[4] = {192, 168, 0, 7};
    std::memcpy(&payload[3], syslog, 4);
    payload[7] = 0x2C;
    payload[8] = 0x01;  // interval 300
    payload[9] = 0x01;
    payload[10] = 0x02;  // serial 513
    payload[13] = 10;
    payload[16] = 9;   // first broadcast address 10.0.0.9
    payload[52] = 99;  // last byte of the tenth address
    auto m = decodeApplianceMessage(Frame{SettingsAnswerGroup, payload});
    ASSERT_TRUE(m && std::holds_alternative<SettingsReport>(*m));
    const auto& r = std::get<SettingsReport>(*m);
    EXPECT_EQ(r.debug, 1);
    EXPECT_EQ(base::formatIpv4(r.syslogServer), "192.168.0.7");
    EXPECT_EQ(r.broadcastInterval, 300);
    EXPECT_EQ(r.serialNumber, 513u);
    EXPECT_EQ(base::formatIpv4(r.broadcastAddresses[0]), "10.0.0.9");
    EXPECT_EQ(base::formatIpv4(r.broadcastAddresses[1]), "0.0.0.0");
    EXPECT_EQ(base::formatIpv4(r.broadcastAddresses[9]), "0.0.0.99");

    payload[2] = 2;
    auto off = decodeApplianceMessage(Frame{SettingsAnswerGroup, payload});
    ASSERT_TRUE(off);
    EXPECT_EQ(std::get<SettingsReport>(*off).debug, 2) << "only 1 means on; the value is kept";

    // With 52 bytes the tenth address would run past the end, so decoding gives nothing.
    payload.pop_back();
    EXPECT_FALSE(decodeApplianceMessage(Frame{SettingsAnswerGroup, payload}))
        << "a report one byte short is not read past its end";
}

TEST(ApplianceMessages, DecodeTable) {
    struct Case {
        const char* name;
        Frame frame;
        bool decodes;
    };
    // Each case checks only whether the frame decodes: empty or short payloads, unknown kinds, an
    // unknown group, a text length past the payload and a frame built for the other direction all
    // fail.
    const Case cases[] = {
        {"LoginResult 1", frameOf(encodeLoginResult(true)), true},
        {"LoginResult empty", Frame{LoginAnswerGroup, {}}, false},
        {"PasswordStatus", frameOf(encodePasswordStatus(true)), true},
        {"PasswordStatus short", Frame{SettingsAnswerGroup, {0x05, 0x00}}, false},
        {"unknown settings answer", Frame{SettingsAnswerGroup, {0x07, 0, 1}}, false},
        {"unknown status", Frame{StatusGroup, {0x02, 0, 1, 0}}, false},
        {"TimeStatus", frameOf(encodeTimeStatus(7, "12:00:00")), true},
        {"TimeStatus without text", Frame{StatusGroup, {0x00, 0x00}}, false},
        {"DebugText", frameOf(encodeDebugText("line")), true},
        {"DebugText whose length runs past the payload", Frame{StatusGroup, {0x01, 0x40, 0xC2}},
         false},
        {"Challenge", frameOf(encodeChallenge("xyz")), true},
        {"settings group is client-bound", frameOf(encodeCommit()), false},
        {"unknown group", Frame{0x42, {0, 0, 0}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeApplianceMessage(c.frame).has_value(), c.decodes) << c.name;
    }
}

TEST(ApplianceMessages, ValuesOfResultsAndStatus) {
    // 0, 2 and 255 all decode, but none of them as an accepted login.
    for (std::uint8_t v : {0, 2, 255}) {
        auto m = decodeApplianceMessage(Frame{LoginAnswerGroup, {v}});
        ASSERT_TRUE(m);
        EXPECT_FALSE(std::get<LoginResultMessage>(*m).accepted) << int(v) << " is a refusal";
    }
    // A status byte of 2 decodes, but as not set.
    auto set = decodeApplianceMessage(Frame{SettingsAnswerGroup, {0x05, 0x00, 0x02}});
    ASSERT_TRUE(set);
    EXPECT_FALSE(std::get<PasswordStatusMessage>(*set).passwordSet);

    auto time = decodeApplianceMessage(frameOf(encodeTimeStatus(7, "2026-12-12 15:00:00")));
    ASSERT_TRUE(time);
    EXPECT_EQ(std::get<TimeStatusMessage>(*time).kind, 7);
    EXPECT_EQ(std::get<TimeStatusMessage>(*time).text, "2026-12-12 15:00:00");

    auto challenge = decodeApplianceMessage(frameOf(encodeChallenge(std::string(20, 'c'))));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(std::get<ChallengeMessage>(*challenge).challenge, std::string(15, 'c'))
        << "a challenge too long for its 16 bytes is cut to 15 characters";
}

}  // namespace
}  // namespace vkr::protocol

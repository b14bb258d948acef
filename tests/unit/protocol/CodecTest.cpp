// The scrambled text field and the payload writer's limits.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Frame.h"

namespace vkr::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes one field into a kBufferSize area and returns only the bytes the writer used.
Bytes writeField(std::string_view text) {
    std::array<std::uint8_t, kBufferSize> area{};
    PayloadWriter w(area.data(), area.data() + area.size());
    writeScrambledString(w, text);
    return Bytes(area.data(), w.position());
}

TEST(ScrambleKey, FollowsTheModularFormula) {
    struct Case {
        std::uint32_t k;
        std::uint8_t key;
    };
    // Each pair matches k + 160 reduced modulo 256, except k = 95, which also gives 0.
    for (const Case c : {Case{1, 161}, Case{3, 163}, Case{94, 254}, Case{95, 0}, Case{96, 0},
                         Case{97, 1}, Case{127, 31}, Case{254, 158}}) {
        EXPECT_EQ(scrambleKey(c.k), c.key) << "k=" << c.k;
    }
}

TEST(ScrambledString, KnownVectorsRoundTrip) {
    struct Case {
        std::string text;
        Bytes wire;
    };
    // A field is a length byte (text length + 1), then each character i XORed with
    // scrambleKey(length - i), then a terminator 0. For "abc": 'a' ^ key(3) = 0x61 ^ 0xA3 = 0xC2,
    // 'b' ^ key(2) = 0x62 ^ 0xA2 = 0xC0, 'c' ^ key(1) = 0x63 ^ 0xA1 = 0xC2.
    const Case cases[] = {
        {"abc", {0x04, 0xC2, 0xC0, 0xC2, 0x00}},
        {"", {0x01, 0x00}},
        {"A", {0x02, 'A' ^ 161, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeField(c.text), c.wire) << c.text;
        PayloadReader r(c.wire);
        EXPECT_EQ(readScrambledString(r), c.text);
        // The reader must stop right after the terminator.
        EXPECT_EQ(r.position(), c.wire.size());
    }
}

TEST(ScrambledString, WritesOnlyUpToTheFirstZeroByte) {
    using namespace std::string_literals;
    // The s literal keeps the embedded zero inside the string, so the writer, not the literal,
    // decides where the text ends.
    EXPECT_EQ(writeField("ab\0cd"s), writeField("ab"));
}

TEST(ScrambledString, PositionsNinetyFiveAndNinetySixTravelUnchanged) {
    const std::string text(96, 'x');
    const Bytes wire = writeField(text);
    // 96 characters, plus the length byte and the terminator.
    ASSERT_EQ(wire.size(), 98u);
    EXPECT_EQ(wire[0], 97);
    EXPECT_EQ(wire[1], 'x');  // k = 96
    EXPECT_EQ(wire[2], 'x');  // k = 95
    EXPECT_EQ(wire[3], 'x' ^ scrambleKey(94));
    EXPECT_EQ(wire[96], 'x' ^ 161);  // k = 1
}

TEST(ScrambledString, LengthLimitOf127Characters) {
    std::array<std::uint8_t, kBufferSize> area{};
    PayloadWriter w(area.data(), area.data() + area.size());
    // 127 characters take 129 bytes: the length byte 128, the text and the terminator.
    writeScrambledString(w, std::string(127, 'a'));
    ASSERT_EQ(w.size(), 129u);
    EXPECT_EQ(area[0], 128);

    // A text that is too long is dropped without marking the writer full, unlike a field that
    // lacks room.
    writeScrambledString(w, std::string(128, 'a'));
    EXPECT_EQ(w.size(), 129u) << "a 128-character text is not written";
    EXPECT_FALSE(w.full());
}

TEST(ScrambledString, FieldThatDoesNotFitMarksTheWriterFull) {
    // "abc" takes 5 bytes: it fits in 5 bytes of room but not in 4, since the
    // field must end before the limit.
    for (std::size_t room : {5u, 4u}) {
        std::array<std::uint8_t, 8> area{};
        PayloadWriter w(area.data(), area.data() + room);
        writeScrambledString(w, "abc");
        if (room == 5) {
            EXPECT_EQ(w.size(), 5u);
            // Ending exactly at the limit still marks the writer full.
            EXPECT_TRUE(w.full());
        } else {
            EXPECT_TRUE(w.full());
            EXPECT_EQ(area[0], 0) << "nothing written";
        }
    }
    // Once full, nothing more goes in.
    std::array<std::uint8_t, 4> area{};
    PayloadWriter w(area.data(), area.data() + area.size());
    // "abcdef" needs 8 bytes in 4 of room, so the writer becomes full and the following put8 and
    // empty field are ignored too.
    writeScrambledString(w, "abcdef");
    w.put8(1);
    writeScrambledString(w, "");
    EXPECT_TRUE(w.full());
    EXPECT_EQ(area, (std::array<std::uint8_t, 4>{}));
}

TEST(ScrambledString, ReaderStaysInsideTheBytesThatArrived) {
    struct Case {
        const char* what;
        Bytes wire;
        std::optional<std::string> text;
        std::size_t after;  // reader position afterwards
    };
    // On a field that runs past the data the reader returns nullopt and does not move; otherwise
    // it consumes the whole field. In the last case the first character is 0 ^ key(2), so it
    // decodes to 0 and the text is empty, yet all 4 bytes are consumed.
    const Case cases[] = {
        {"no bytes at all", {}, std::nullopt, 0},
        {"length runs past the end", {0x05, 0xC2, 0xC0}, std::nullopt, 0},
        {"length byte 0 is an empty field", {0x00, 0x41}, "", 1},
        {"terminator need not be zero", {0x02, 'A' ^ 161, 0x7F}, "A", 3},
        {"decoded zero ends the text", {0x03, 0x00 ^ 162, 'B' ^ 161, 0x00}, "", 4},
    };
    for (const auto& c : cases) {
        PayloadReader r(c.wire);
        EXPECT_EQ(readScrambledString(r), c.text) << c.what;
        EXPECT_EQ(r.position(), c.after) << c.what;
    }
}

TEST(ScrambledString, OverLongReceivedTextIsCut) {
    // A field of 200 characters: legal on the wire, too long for any destination.
    std::string text(200, 'z');
    // Length byte 201 is 200 + 1; the keys count down from 200 for the first character to 1 for
    // the last.
    Bytes wire{201};
    for (std::size_t i = 0; i < text.size(); ++i) {
        wire.push_back(
            static_cast<std::uint8_t>('z' ^ scrambleKey(static_cast<std::uint32_t>(200 - i))));
    }
    wire.push_back(0);
    PayloadReader r(wire);
    // Without a limit the text is cut to 127 characters, but the reader still moves past the whole
    // field.
    EXPECT_EQ(readScrambledString(r), std::string(127, 'z'));
    EXPECT_EQ(r.position(), wire.size());

    PayloadReader r15(wire);
    // An explicit limit of 15 cuts the text to 15 characters.
    EXPECT_EQ(readScrambledString(r15, 15), std::string(15, 'z'));
}

}  // namespace
}  // namespace vkr::protocol

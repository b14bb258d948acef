// Reassembling frames from a TCP byte stream.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "protocol/Messages.h"

namespace vkr::protocol {
namespace {

// Pulls frames until next() reports none, so the result holds every complete frame buffered so
// far.
std::vector<Frame> drain(FrameAssembler& a) {
    std::vector<Frame> out;
    while (auto f = a.next()) {
        out.push_back(std::move(*f));
    }
    return out;
}

// Keeps only frames that decode as debug text; frames that fail to decode or carry other messages
// are left out, so comparisons see only the lines.
std::vector<std::string> debugLines(const std::vector<Frame>& frames) {
    std::vector<std::string> lines;
    for (const auto& f : frames) {
        auto m = decodeApplianceMessage(f);
        if (m && std::holds_alternative<DebugTextMessage>(*m)) {
            lines.push_back(std::get<DebugTextMessage>(*m).line);
        }
    }
    return lines;
}

// Takes a by value and appends b, so test streams can be built by joining encoded frames.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FrameAssembler, FramesComeOutInArrivalOrderHoweverTheStreamIsCut) {
    const Bytes stream = encodeDebugText("one") + encodeDebugText("two") + encodeDebugText("three");
    const std::vector<std::string> expected{"one", "two", "three"};

    {
        FrameAssembler a;
        a.feed(stream);
        EXPECT_EQ(debugLines(drain(a)), expected) << "all in one feed";
    }
    {
        FrameAssembler a;
        std::vector<Frame> frames;
        // Drains after every byte, so a frame completed by that byte is collected before the next
        // feed.
        for (std::uint8_t b : stream) {
            a.feed({&b, 1});
            for (auto& f : drain(a)) {
                frames.push_back(std::move(f));
            }
        }
        EXPECT_EQ(debugLines(frames), expected) << "byte by byte";
        // Nothing stays buffered once the last frame has come out.
        EXPECT_EQ(a.pending(), 0u);
    }
    // Random cuts, replayable from the seed in the failure message.
    for (unsigned seed = 1; seed <= 50; ++seed) {
        // std::mt19937 is fully specified by the standard, so a given seed reproduces the same
        // cuts on any platform.
        std::mt19937 rng(seed);
        FrameAssembler a;
        std::vector<Frame> frames;
        std::size_t at = 0;
        while (at < stream.size()) {
            // Chunks of 1 to 9 bytes, cut short at the end of the stream.
            const std::size_t n = std::min<std::size_t>(stream.size() - at, rng() % 9 + 1);
            a.feed({stream.data() + at, n});
            at += n;
            for (auto& f : drain(a)) {
                frames.push_back(std::move(f));
            }
        }
        EXPECT_EQ(debugLines(frames), expected) << "seed " << seed;
    }
}

TEST(FrameAssembler, GivesNothingUntilTheLastByteArrived) {
    const Bytes frame = encodeDebugText("hello");
    FrameAssembler a;
    a.feed({frame.data(), frame.size() - 1});
    EXPECT_FALSE(a.next());
    // Every byte fed so far is held while the frame is incomplete.
    EXPECT_EQ(a.pending(), frame.size() - 1);
    a.feed({frame.data() + frame.size() - 1, 1});
    auto f = a.next();
    ASSERT_TRUE(f);
    // The payload excludes the 8-byte header.
    EXPECT_EQ(f->payload.size(), frame.size() - 8);
}

TEST(FrameAssembler, ResynchronisesAfterDamage) {
    // Offset 0 is the marker, offset 3 lies inside the magic and offset 5 holds the version; each
    // spoiled frame must be skipped without losing the good frame after it.
    const Bytes good = encodeDebugText("good");
    Bytes badMarker = encodeDebugText("x");
    badMarker[0] = 0xFE;
    Bytes badMagic = encodeDebugText("x");
    badMagic[3] = 'X';
    Bytes badVersion = encodeDebugText("x");
    badVersion[5] = 2;
    struct Case {
        const char* name;
        Bytes stream;
    };
    // In the garbage case one 0xFF is followed by another, so a false start must give way to the
    // real header; in the last case the good frame must come out while the partial header waits.
    const Case cases[] = {
        {"bad marker", badMarker + good},
        {"bad magic", badMagic + good},
        {"bad version", badVersion + good},
        {"a marker inside garbage", Bytes{0x00, 0xFF, 0xFF, 'Q'} + good},
        {"trailing partial header", good + Bytes{0xFF, 'Q', 'O'}},
    };
    for (const auto& c : cases) {
        FrameAssembler a;
        a.feed(c.stream);
        EXPECT_EQ(debugLines(drain(a)), std::vector<std::string>{"good"}) << c.name;
    }
    FrameAssembler a;
    a.feed(badVersion + good);
    drain(a);
    // The frame with the wrong version counts as one dropped frame.
    EXPECT_EQ(a.droppedFrames(), 1u);
}

TEST(FrameAssembler, SurplusBehindAFrameWaitsForItsOwnBytes) {
    // A 9-byte frame followed by 3 bytes: the frame is handled; the 3 bytes
    // are held until they form a frame or are skipped as garbage.
    const Bytes stream = encodeCommit() + Bytes{1, 2, 3};
    FrameAssembler a;
    a.feed(stream);
    auto frames = drain(a);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, Bytes{0x08});
    EXPECT_EQ(a.pending(), 0u) << "bytes that cannot start a header are skipped";
}

TEST(FrameAssembler, ScrambledFieldRunningPastThePayloadIsRejected) {
    // The header announces 3 payload bytes; the text field inside claims 100.
    const Bytes stream =
        Bytes{0xFF, 'Q', 'O', 'R', 0, 1, StatusGroup, 3, DebugTextCommand, 100, 0x41} +
        encodeDebugText("after");
    // Header byte 7 announces 3 payload bytes: the command, a text length of 100 and one
    // character. The frame is still delivered whole, and the frame behind it comes through.
    FrameAssembler a;
    a.feed(stream);
    auto frames = drain(a);
    ASSERT_EQ(frames.size(), 2u);
    // Decoding must notice that the text field runs past the 3-byte payload.
    EXPECT_FALSE(decodeApplianceMessage(frames[0]));
    EXPECT_EQ(debugLines(frames), std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace vkr::protocol

// Each fault mode of the configuration protocol does what it says, and a
// client that resynchronises still sees every real frame exactly once.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/RawClient.h"
#include "tests/support/SimProcess.h"

namespace vkr::test {
namespace {

namespace proto = vkr::protocol;

// ctest runs every case on its own, in parallel: each has its own address.
struct LoginFault {
    // Passed to the simulator as --fault, and it also names the test case.
    const char* fault;
    const char* address;
    std::optional<bool> result;  // nothing: no LoginResult at all
    // Whether the simulator closes the connection once the login exchange is over.
    bool closedAfter;
    // Prints only the fault name, so gtest output names the case instead of dumping raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const LoginFault& c) {
        return out << c.fault;
    }
};

class SimulatorLoginFault : public ::testing::TestWithParam<LoginFault> {};

// Each login fault runs on its own simulator with the password pw. The case table decides whether
// a LoginResult comes at all, what it says, and whether the connection then closes.
TEST_P(SimulatorLoginFault, ShapesTheLoginAnswer) {
    const auto& c = GetParam();
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", c.address, "--password", "pw", "--fault", c.fault}))
        << sim.error();
    RawClient client;
    ASSERT_TRUE(client.connect(c.address));
    // login waits up to 1000 ms. nullopt means no answer, false means refused, and true means
    // accepted.
    EXPECT_EQ(client.login("pw", 1000ms), c.result);
    // Whatever follows: nothing more on a closed connection, the status stream otherwise.
    auto next = client.nextMessage(1500ms);
    EXPECT_EQ(client.peerClosed(), c.closedAfter);
    // A further message is expected only after an accepted login on a connection that stays open.
    // For refuse-login, no message arrives, because a refused client gets no status stream.
    EXPECT_EQ(next.has_value(), c.result == std::optional<bool>(true) && !c.closedAfter);
    EXPECT_EQ(sim.stop(), 0);
}

// The name generator turns dashes into underscores, since gtest parameter names may contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, SimulatorLoginFault,
    ::testing::Values(LoginFault{"no-login-answer", "127.0.10.60", std::nullopt, false},
                      LoginFault{"refuse-login", "127.0.10.64", false, false},
                      LoginFault{"drop-after-login", "127.0.10.65", true, true}),
    [](const auto& info) { return std::regex_replace(info.param.fault, std::regex("-"), "_"); });

// Each case gives the effect a stream fault must leave in the client's frame assembler.
struct StreamFault {
    const char* fault;
    const char* address;
    // Whether the assembler had to skip bytes to find the next frame.
    bool skipsBytes;
    // Whether the assembler threw away whole frames.
    bool dropsFrames;
    // Whether the data came in reads of about one byte each.
    bool oneByteAtATime;
    friend std::ostream& operator<<(std::ostream& out, const StreamFault& c) {
        return out << c.fault;
    }
};

class SimulatorStreamFault : public ::testing::TestWithParam<StreamFault> {};

// After login and a single settings request, exactly one PasswordStatus and one SettingsReport
// with serial 77 must come through, however the stream is damaged.
TEST_P(SimulatorStreamFault, EveryRealFrameArrivesOnceBehindTheDamage) {
    const auto& c = GetParam();
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {"--address", c.address, "--password", "pw", "--serial", "77", "--fault", c.fault}))
        << sim.error();
    RawClient client;
    ASSERT_TRUE(client.connect(c.address));
    ASSERT_EQ(client.login("pw"), std::optional<bool>(true));
    ASSERT_TRUE(client.send(proto::encodeSettingsRequest()));

    int passwordStatus = 0;
    int reports = 0;
    // Until both arrived, then a little longer for any duplicate.
    auto until = std::chrono::steady_clock::now() + 5s;
    bool both = false;
    while (std::chrono::steady_clock::now() < until) {
        // Once both have been seen, the deadline shrinks to 300 ms from that moment, so a
        // duplicate sent just behind them is still counted and fails the checks for exactly one.
        // For example, if both are seen at 1.2 s, the loop ends at about 1.5 s, not at 5 s.
        if (!both && passwordStatus > 0 && reports > 0) {
            both = true;
            until = std::chrono::steady_clock::now() + 300ms;
        }
        auto m = client.nextMessage(100ms);
        if (!m) {
            continue;
        }
        // Adding the bool counts 1 for each PasswordStatus message.
        passwordStatus += std::holds_alternative<proto::PasswordStatusMessage>(*m);
        if (auto* report = std::get_if<proto::SettingsReport>(&*m)) {
            ++reports;
            EXPECT_EQ(report->serialNumber, 77u);
        }
    }
    EXPECT_EQ(passwordStatus, 1);
    EXPECT_EQ(reports, 1);
    // Each counter is compared as "any or none". A fault that should do no damage of a kind must
    // leave that counter at zero.
    EXPECT_EQ(client.assembler().skippedBytes() > 0, c.skipsBytes);
    EXPECT_EQ(client.assembler().droppedFrames() > 0, c.dropsFrames);
    if (c.oneByteAtATime) {
        // More receives than half the byte count means under two bytes per read on average. For
        // example, 100 bytes must take more than 50 receives.
        EXPECT_GT(client.receives() * 2, client.bytesReceived());
    }
    EXPECT_EQ(sim.stop(), 0);
}

// dribble only slows delivery down. bad-marker and bad-magic make the assembler skip bytes.
// bad-version makes it drop frames without skipping bytes.
INSTANTIATE_TEST_SUITE_P(
    Modes, SimulatorStreamFault,
    ::testing::Values(StreamFault{"dribble", "127.0.10.61", false, false, true},
                      StreamFault{"bad-marker", "127.0.10.66", true, false, false},
                      StreamFault{"bad-magic", "127.0.10.67", true, false, false},
                      StreamFault{"bad-version", "127.0.10.68", false, true, false}),
    [](const auto& info) { return std::regex_replace(info.param.fault, std::regex("-"), "_"); });

// With long-text, the challenge, the time text and the debug lines come longer than their fields.
// The client has to cut them to the field limits, and the frame with 250 in its second payload
// byte must not decode.
TEST(SimulatorFault, LongTextFillsEveryFieldAndOverrunsSome) {
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {"--address", "127.0.10.62", "--password", "pw", "--debug", "--fault", "long-text"}))
        << sim.error();
    RawClient client;
    ASSERT_TRUE(client.connect("127.0.10.62"));
    ASSERT_TRUE(client.send(proto::encodeChallengeRequest()));
    auto frame = client.nextFrame();
    ASSERT_TRUE(frame);
    proto::PayloadReader reader(frame->payload);
    // The challenge string follows one leading payload byte, so that byte is skipped before
    // reading.
    ASSERT_TRUE(reader.skip(1));
    auto challenge = proto::readScrambledString(reader);
    ASSERT_TRUE(challenge);
    EXPECT_GT(challenge->size(), proto::kChallengeChars);
    // A client keeps 15 characters of it, and that logs in.
    const std::string kept = challenge->substr(0, proto::kChallengeChars);
    ASSERT_TRUE(client.send(proto::encodeLoginResponse(proto::loginDigest("pw", kept))));
    auto result = client.waitFor<proto::LoginResultMessage>();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->accepted);

    bool overLong = false;
    bool pastFrame = false;
    std::optional<proto::TimeStatusMessage> time;
    std::optional<proto::DebugTextMessage> debug;
    const auto until = std::chrono::steady_clock::now() + 2s;
    // The loop ends after 2 s or as soon as all four kinds have been seen.
    while (std::chrono::steady_clock::now() < until && !(overLong && pastFrame && time && debug)) {
        auto f = client.nextFrame(200ms);
        // Only status-group frames with at least two payload bytes are looked at, since payload[1]
        // is read just below.
        if (!f || f->group != proto::StatusGroup || f->payload.size() < 2) {
            continue;
        }
        auto m = proto::decodeApplianceMessage(*f);
        if (f->payload[0] == proto::DebugTextCommand && f->payload[1] == 200) {
            overLong = true;
            ASSERT_TRUE(m);
            EXPECT_EQ(std::get<proto::DebugTextMessage>(*m).line.size(), proto::kMaxFieldChars);
        } else if (f->payload[0] == proto::DebugTextCommand && f->payload[1] == 250) {
            pastFrame = true;
            EXPECT_FALSE(m);
        } else if (m && std::holds_alternative<proto::TimeStatusMessage>(*m)) {
            time = std::get<proto::TimeStatusMessage>(*m);
        } else if (m && std::holds_alternative<proto::DebugTextMessage>(*m)) {
            debug = std::get<proto::DebugTextMessage>(*m);
        }
    }
    EXPECT_TRUE(overLong);
    EXPECT_TRUE(pastFrame);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->text.size(), proto::kMaxFieldChars);
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->line.size(), proto::kMaxFieldChars);
    // rfind with position 0 only matches at the start, so this checks that the line begins with
    // that text.
    EXPECT_EQ(debug->line.rfind("debug 000001 ", 0), 0u) << debug->line;
    EXPECT_EQ(sim.stop(), 0);
}

// Under flood-debug, each debug line must carry the next number, starting at 1, with no gap or
// repeat for 500 ms.
TEST(SimulatorFault, FloodDebugSendsNumberedLinesWithoutGaps) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.10.63", "--fault", "flood-debug"})) << sim.error();
    RawClient client;
    ASSERT_TRUE(client.connect("127.0.10.63"));
    ASSERT_EQ(client.login(""), std::optional<bool>(true));
    const std::regex line(R"(debug (\d{6}) uptime .*)");
    int expected = 1;
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) {
        auto m = client.nextMessage(200ms);
        auto* debug = m ? std::get_if<proto::DebugTextMessage>(&*m) : nullptr;
        if (debug == nullptr) {
            continue;
        }
        std::smatch match;
        // The first badly formed or out-of-order line ends the test, so later lines are not judged
        // against a count that has gone wrong.
        ASSERT_TRUE(std::regex_match(debug->line, match, line)) << debug->line;
        ASSERT_EQ(std::stoi(match[1]), expected);
        ++expected;
    }
    // Far more than the half-second interval would give.
    EXPECT_GT(expected, 200);
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace vkr::test

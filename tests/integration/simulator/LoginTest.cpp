// Login and the settings report, driven with a bare client.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/RawClient.h"
#include "tests/support/SimProcess.h"

namespace vkr::test {
namespace {

namespace proto = vkr::protocol;

// Twenty challenges on one connection must each be 1 to kChallengeChars characters of printable
// ASCII other than space (codes 33 to 126). At least 18 of them must be distinct, which allows a
// few chance repeats.
TEST(SimulatorLogin, ChallengeIsFreshAndPrintableEachTime) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.10.1"})) << sim.error();
    RawClient client;
    ASSERT_TRUE(client.connect("127.0.10.1"));
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto challenge = client.requestChallenge();
        ASSERT_TRUE(challenge);
        EXPECT_GE(challenge->size(), 1u);
        EXPECT_LE(challenge->size(), proto::kChallengeChars);
        for (char c : *challenge) {
            // int(c) shows the code of a failing character, which might not print.
            EXPECT_TRUE(c > ' ' && c < 127) << int(c);
        }
        seen.insert(*challenge);
    }
    EXPECT_GE(seen.size(), 18u);
    EXPECT_EQ(sim.stop(), 0);
}

// Each password gets a new connection. One character short, empty, and one character long must all
// be refused, and only the accepted login gets a report carrying serial 513.
TEST(SimulatorLogin, AcceptsOnlyTheRightDigest) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.10.2", "--password", "s3cret", "--serial", "513"}))
        << sim.error();
    struct Case {
        const char* password;
        bool accepted;
    } cases[] = {{"s3cret", true}, {"s3cre", false}, {"", false}, {"s3cret!", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        RawClient client;
        ASSERT_TRUE(client.connect("127.0.10.2"));
        EXPECT_EQ(client.login(c.password), std::optional<bool>(c.accepted));
        // Settings go only to a client that logged in.
        ASSERT_TRUE(client.send(proto::encodeSettingsRequest()));
        // A refused client waits only 300 ms, which keeps the test quick. A report coming later
        // than that would go unseen.
        auto report = client.waitFor<proto::SettingsReport>(c.accepted ? 3s : 300ms);
        EXPECT_EQ(report.has_value(), c.accepted);
        if (report) {
            EXPECT_EQ(report->serialNumber, 513u);
        }
    }
}

// A response sent before any challenge is refused. After a challenge, the right response is
// accepted once and the identical resend is refused, so each challenge answers one login only.
TEST(SimulatorLogin, AResponseCountsOnceAndOnlyForAChallenge) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.10.3", "--password", "pw"})) << sim.error();
    RawClient client;
    ASSERT_TRUE(client.connect("127.0.10.3"));
    // A response before any challenge.
    ASSERT_TRUE(client.send(proto::encodeLoginResponse(proto::loginDigest("pw", ""))));
    auto early = client.waitFor<proto::LoginResultMessage>();
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->accepted);
    // The right response, then the same response again.
    auto challenge = client.requestChallenge();
    ASSERT_TRUE(challenge);
    const auto response = proto::encodeLoginResponse(proto::loginDigest("pw", *challenge));
    for (bool expected : {true, false}) {
        ASSERT_TRUE(client.send(response));
        auto result = client.waitFor<proto::LoginResultMessage>();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->accepted, expected);
    }
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace vkr::test

// The settings report, set commands held until Commit, the state file and the
// status stream.
#include <gtest/gtest.h>

#include <regex>

#include "base/Ipv4.h"
#include "tests/support/RawClient.h"
#include "tests/support/SimProcess.h"

namespace vkr::test {
namespace {

namespace proto = vkr::protocol;

// The raw payload bytes of the settings report are compared whole against the committed settings
// of a new simulator with serial 513 and debug on.
TEST(SimulatorSettings, ReportBytesCarryTheCommittedSettings) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.10.10", "--serial", "513", "--debug"}))
        << sim.error();
    RawClient client;
    ASSERT_TRUE(client.connect("127.0.10.10"));
    ASSERT_EQ(client.login(""), std::optional<bool>(true));
    ASSERT_TRUE(client.send(proto::encodeSettingsRequest()));
    // PasswordStatus shares the group; the report is the one with sub-command 0.
    std::optional<proto::Frame> frame;
    // Frames are skipped until one in the settings answer group starts with the settings request
    // command. If nextFrame gives nothing, the loop ends and the assertion below fails.
    while ((frame = client.nextFrame()) &&
           !(frame->group == proto::SettingsAnswerGroup &&
             frame->payload.at(0) == proto::SettingsRequestCommand)) {
    }
    ASSERT_TRUE(frame);
    // clang-format off
    std::vector<std::uint8_t> expected = {
        0x00, 0x00, 0x01,        // sub-command, unused, debug on
        0x00, 0x00, 0x00, 0x00,  // syslog off
        0x3C, 0x00,              // interval 60
        0x01, 0x02, 0x00, 0x00,  // serial 513
    };
    // clang-format on
    expected.resize(13 + 40, 0x00);  // ten empty broadcast addresses
    // Multi-byte fields are little-endian: 0x3C 0x00 is 60, and 0x01 0x02 0x00 0x00 is 1 + 2 × 256
    // = 513. The 13 header bytes are followed by ten 4-byte addresses, which makes 40 zero bytes.
    EXPECT_EQ(frame->payload, expected);
    EXPECT_EQ(sim.stop(), 0);
}

// Set commands change neither the report nor the state file until Commit. After Commit, every
// change shows in both, the commit count is 1, and only the new password logs in.
TEST(SimulatorSettings, SetCommandsTakeEffectOnlyOnCommit) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.10.11", "--password", "old", "--state-file", state}))
        << sim.error();
    RawClient client;
    ASSERT_TRUE(client.connect("127.0.10.11"));
    ASSERT_EQ(client.login("old"), std::optional<bool>(true));

    // Only slots 0 and 3 hold addresses; the other eight stay zero.
    std::array<std::uint32_t, proto::kBroadcastAddressCount> addresses{};
    addresses[0] = base::parseIpv4("10.0.0.1").value();
    addresses[3] = base::parseIpv4("10.0.0.4").value();
    // An interval of 65536 + 300 = 65836 comes back as 300, so only the low 16 bits are kept.
    for (const auto& frame :
         {proto::encodeSetDebug(1),
          proto::encodeSetSyslogServer(base::parseIpv4("10.1.2.3").value()),
          proto::encodeSetBroadcastInterval(65536 + 300),
          proto::encodeSetBroadcastAddresses(2, addresses), proto::encodeSetPassword("new")}) {
        ASSERT_TRUE(client.send(frame));
    }
    // Not committed yet: the report and the file still show the old settings.
    ASSERT_TRUE(client.send(proto::encodeSettingsRequest()));
    auto before = client.waitFor<proto::SettingsReport>();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->debug, 0);
    EXPECT_EQ(before->broadcastInterval, 60);
    // A commits count of 0 shows the state file does not yet carry the uncommitted sets.
    EXPECT_EQ(SimProcess::applianceState(state, "127.0.10.11")->at("commits"), 0);

    ASSERT_TRUE(client.send(proto::encodeCommit()));
    ASSERT_TRUE(client.send(proto::encodeSettingsRequest()));
    auto after = client.waitFor<proto::SettingsReport>();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->debug, 1);
    EXPECT_EQ(after->broadcastInterval, 300);
    EXPECT_EQ(base::formatIpv4(after->syslogServer), "10.1.2.3");

    auto entry = SimProcess::applianceState(state, "127.0.10.11");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("commits"), 1);
    EXPECT_EQ(entry->at("password"), "new");
    EXPECT_EQ(entry->at("environmentMode"), 1);
    const auto& committed = entry->at("committed");
    EXPECT_EQ(committed.at("debug"), true);
    EXPECT_EQ(committed.at("syslogServer"), "10.1.2.3");
    EXPECT_EQ(committed.at("broadcastInterval"), 300);
    // The addresses keep their order, the empty fields left out.
    EXPECT_EQ(committed.at("broadcastAddresses"),
              nlohmann::json({"10.0.0.1", "10.0.0.4", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0",
                              "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"}));

    // The new password is the one that logs in now.
    RawClient again;
    ASSERT_TRUE(again.connect("127.0.10.11"));
    // Both attempts use one connection, which shows a refused login does not block a later one on
    // it.
    EXPECT_EQ(again.login("old"), std::optional<bool>(false));
    EXPECT_EQ(again.login("new"), std::optional<bool>(true));
    EXPECT_EQ(sim.stop(), 0);
}

// Sets and Commits sent before any login, or after a failed one, are ignored. Sets left
// uncommitted when a client disconnects are lost. Only the last client's interval of 90 is
// committed.
TEST(SimulatorSettings, UncommittedAndUnauthenticatedCommandsChangeNothing) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.10.12", "--password", "pw", "--state-file", state}))
        << sim.error();
    {
        // Before any login: ignored, Commit included.
        RawClient stranger;
        ASSERT_TRUE(stranger.connect("127.0.10.12"));
        ASSERT_TRUE(stranger.send(proto::encodeSetPassword("")));
        ASSERT_TRUE(stranger.send(proto::encodeCommit()));
        EXPECT_EQ(stranger.login("wrong"), std::optional<bool>(false));
        ASSERT_TRUE(stranger.send(proto::encodeSetPassword("")));
        ASSERT_TRUE(stranger.send(proto::encodeCommit()));
    }
    {
        // Set but left without Commit: a later login starts from the committed settings.
        RawClient quitter;
        ASSERT_TRUE(quitter.connect("127.0.10.12"));
        ASSERT_EQ(quitter.login("pw"), std::optional<bool>(true));
        ASSERT_TRUE(quitter.send(proto::encodeSetPassword("")));
        ASSERT_TRUE(quitter.send(proto::encodeSetDebug(1)));
    }
    RawClient client;
    ASSERT_TRUE(client.connect("127.0.10.12"));
    ASSERT_EQ(client.login("pw"), std::optional<bool>(true));
    ASSERT_TRUE(client.send(proto::encodeSetBroadcastInterval(90)));
    ASSERT_TRUE(client.send(proto::encodeCommit()));
    ASSERT_TRUE(client.send(proto::encodeSettingsRequest()));
    auto report = client.waitFor<proto::SettingsReport>();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->broadcastInterval, 90);
    // A debug value of 0 shows the quitter's SetDebug(1) did not carry into the next session.
    EXPECT_EQ(report->debug, 0);
    auto entry = SimProcess::applianceState(state, "127.0.10.12");
    ASSERT_TRUE(entry);
    // The password is still pw, although both the stranger and the quitter sent an empty one.
    EXPECT_EQ(entry->at("password"), "pw");
    EXPECT_EQ(entry->at("commits"), 1);
    EXPECT_EQ(sim.stop(), 0);
}

// After login, PasswordStatus says whether a password is configured: not set without --password,
// set with "x". Each case starts its own simulator on the same address, one after the other.
TEST(SimulatorSettings, PasswordStatusFollowsTheLogin) {
    struct Case {
        std::vector<std::string> args;
        std::string password;
        bool set;
    } cases[] = {{{}, "", false}, {{"--password", "x"}, "x", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        SimProcess sim;
        std::vector<std::string> args = {"--address", "127.0.10.13"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(sim.start(args)) << sim.error();
        RawClient client;
        ASSERT_TRUE(client.connect("127.0.10.13"));
        ASSERT_EQ(client.login(c.password), std::optional<bool>(true));
        auto status = client.waitFor<proto::PasswordStatusMessage>();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->passwordSet, c.set);
        EXPECT_EQ(sim.stop(), 0);
    }
}

// Nothing streams for 300 ms before the login. After it come a time status of kind 0 in the form
// YYYY-MM-DD HH:MM:SS and debug lines numbered 1 to 10 in order, at the 20 ms interval.
TEST(SimulatorSettings, StreamsTimeAndNumberedDebugLinesWhileDebugIsOn) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.10.14", "--debug", "--debug-interval-ms", "20"}))
        << sim.error();
    RawClient client;
    ASSERT_TRUE(client.connect("127.0.10.14"));
    // Nothing streams before the login.
    EXPECT_FALSE(client.nextMessage(300ms));
    ASSERT_EQ(client.login(""), std::optional<bool>(true));
    auto time = client.waitFor<proto::TimeStatusMessage>();
    ASSERT_TRUE(time);
    EXPECT_EQ(time->kind, 0);
    EXPECT_TRUE(std::regex_match(time->text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << time->text;

    const std::regex line(R"(debug (\d{6}) uptime \d+s host vkr7200)");
    for (int expected = 1; expected <= 10; ++expected) {
        auto debug = client.waitFor<proto::DebugTextMessage>();
        ASSERT_TRUE(debug);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(debug->line, m, line)) << debug->line;
        EXPECT_EQ(std::stoi(m[1]), expected);
    }

    // Debug off, committed: the lines stop, the time goes on.
    ASSERT_TRUE(client.send(proto::encodeSetDebug(0)));
    ASSERT_TRUE(client.send(proto::encodeCommit()));
    // The report answers after the commit: whatever comes behind it is under debug off.
    ASSERT_TRUE(client.send(proto::encodeSettingsRequest()));
    ASSERT_TRUE(client.waitFor<proto::SettingsReport>());
    // Over 1.5 s, counting starts only after the report, so no debug line may appear, while at
    // least one time line must.
    int debugLines = 0;
    int timeLines = 0;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        auto m = client.nextMessage(100ms);
        debugLines += m && std::holds_alternative<proto::DebugTextMessage>(*m);
        timeLines += m && std::holds_alternative<proto::TimeStatusMessage>(*m);
    }
    EXPECT_EQ(debugLines, 0);
    EXPECT_GE(timeLines, 1);
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace vkr::test

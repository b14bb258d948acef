// The simulator as a process: several appliances in one, the command line,
// and a clean end on a signal.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "base/Ipv4.h"
#include "tests/support/RawClient.h"
#include "tests/support/SimProcess.h"

namespace vkr::test {
namespace {

namespace proto = vkr::protocol;

// Logs in with an empty password and asks for settings. It returns 0 on any failure, so 0 stands
// for both "no serial" and a serial of 0.
std::uint32_t serialAt(const std::string& address) {
    RawClient client;
    if (!client.connect(address) || client.login("") != std::optional<bool>(true) ||
        !client.send(proto::encodeSettingsRequest())) {
        return 0;
    }
    auto report = client.waitFor<proto::SettingsReport>();
    return report ? report->serialNumber : 0;
}

// Two addresses in one process get serials 100 and 101 and hostnames ending -1 and -2. A commit on
// the second leaves the first at its interval of 60.
TEST(SimulatorProcess, AppliancesInOneProcessKeepTheirOwnState) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.10.20", "--address", "127.0.10.22", "--serial",
                           "100", "--state-file", state}))
        << sim.error();
    EXPECT_EQ(serialAt("127.0.10.20"), 100u);
    EXPECT_EQ(serialAt("127.0.10.22"), 101u);

    RawClient client;
    ASSERT_TRUE(client.connect("127.0.10.22"));
    ASSERT_EQ(client.login(""), std::optional<bool>(true));
    ASSERT_TRUE(client.send(proto::encodeSetBroadcastInterval(5)));
    ASSERT_TRUE(client.send(proto::encodeCommit()));
    ASSERT_TRUE(client.send(proto::encodeSettingsRequest()));
    ASSERT_TRUE(client.waitFor<proto::SettingsReport>());  // the commit is done

    auto first = SimProcess::applianceState(state, "127.0.10.20");
    auto second = SimProcess::applianceState(state, "127.0.10.22");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->at("hostname"), "vkr7200-1");
    EXPECT_EQ(second->at("hostname"), "vkr7200-2");
    EXPECT_EQ(first->at("committed").at("broadcastInterval"), 60);
    EXPECT_EQ(second->at("committed").at("broadcastInterval"), 5);
    EXPECT_EQ(sim.stop(), 0);
}

// --fleet 3 from .30 serves .30, .31 and .32 with serials 7, 8 and 9, and writes the state file in
// that order. Nothing listens on .33.
TEST(SimulatorProcess, FleetTakesConsecutiveAddresses) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {"--address", "127.0.10.30", "--fleet", "3", "--serial", "7", "--state-file", state}))
        << sim.error();
    auto all = SimProcess::readStateFile(state);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string address = "127.0.10." + std::to_string(30 + i);
        SCOPED_TRACE(address);
        EXPECT_EQ((*all)[static_cast<std::size_t>(i)].at("address"), address);
        EXPECT_EQ(serialAt(address), 7u + static_cast<unsigned>(i));
    }
    EXPECT_FALSE(RawClient().connect("127.0.10.33"));
    EXPECT_EQ(sim.stop(), 0);
}

// A client that disconnects with frames still unread must not disturb another client. The one that
// stays still gets its debug lines numbered 1 to 50 in order.
TEST(SimulatorProcess, AVanishingClientLeavesTheOthersAlone) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.10.34", "--debug", "--debug-interval-ms", "10"}))
        << sim.error();
    RawClient stays;
    ASSERT_TRUE(stays.connect("127.0.10.34"));
    ASSERT_EQ(stays.login(""), std::optional<bool>(true));
    {
        RawClient leaves;
        ASSERT_TRUE(leaves.connect("127.0.10.34"));
        ASSERT_EQ(leaves.login(""), std::optional<bool>(true));
        ASSERT_TRUE(leaves.waitFor<proto::DebugTextMessage>());
    }  // gone without a word, with frames still unread
    const std::regex line(R"(debug (\d{6}) .*)");
    int expected = 1;
    for (int i = 0; i < 50; ++i) {
        auto debug = stays.waitFor<proto::DebugTextMessage>();
        ASSERT_TRUE(debug);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(debug->line, m, line));
        EXPECT_EQ(std::stoi(m[1]), expected++);
    }
    EXPECT_EQ(sim.stop(), 0);
}

// For both SIGTERM and SIGINT, a simulator busy sending to a client that reads nothing must exit
// with status 0 within 3 s. The address must then be free to bind.
TEST(SimulatorProcess, ASignalEndsItCleanlyAndFreesThePort) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--address", "127.0.10.35", "--fault", "flood-debug"}))
            << sim.error();
        // A logged-in client that reads nothing keeps a connection thread busy sending.
        RawClient client;
        ASSERT_TRUE(client.connect("127.0.10.35"));
        ASSERT_EQ(client.login(""), std::optional<bool>(true));
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(::kill(sim.pid(), sig), 0);
        const auto before = std::chrono::steady_clock::now();
        // stop allows up to 5 s, but the check below demands under 3 s.
        EXPECT_EQ(sim.stop(std::chrono::seconds(5)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);

        // Binding the simulator's port on the same address succeeds only once its listening socket
        // is closed. SO_REUSEADDR keeps leftover TIME_WAIT connections from blocking the bind.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(proto::kPort);
        sa.sin_addr.s_addr = base::parseIpv4("127.0.10.35").value();
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0)
            << std::strerror(errno);
        ::close(fd);
    }
}

TEST(SimulatorProcess, RefusesWhatItCannotDoWithAReason) {
    SimProcess holder;
    ASSERT_TRUE(holder.start({"--address", "127.0.10.36"})) << holder.error();
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--address", "127.0.10.36"}, "127.0.10.36:40945"},  // taken by the holder
        {{"--address", "192.0.2.1"}, "192.0.2.1"},            // not an address of this machine
        {{"--address", "127.0.10.37", "--fault", "bogus"}, "bogus"},
        {{"--address", "127.0.10.250", "--fleet", "6"}, "254"},
        {{"--address", "127.0.10.37", "--password", "sixteen-letters!"}, "15 characters"},
        {{"--address", "not-an-address"}, "not-an-address"},
        {{}, "--address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        SimProcess sim;
        EXPECT_FALSE(sim.start(c.args));
        EXPECT_NE(sim.error().find(c.reason), std::string::npos) << sim.error();
        EXPECT_FALSE(sim.running());
    }
    EXPECT_EQ(holder.stop(), 0);
}

}  // namespace
}  // namespace vkr::test

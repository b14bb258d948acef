// A broadcast search of 254 simulated appliances. It runs in a child process
// inside a network namespace of its own (a bridge vkr0 with 10.77.0.0/24), so
// the machine's own network never sees the broadcast. Needs root.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "tests/integration/sdk/SdkTestSupport.h"

namespace vkr::test {
namespace {

constexpr int kFleet = 254;
constexpr int kSkipped = 3;

bool run(const std::string& command, std::string& error) {
    if (std::system(command.c_str()) != 0) {
        error = "failed: " + command;
        return false;
    }
    return true;
}

bool makeNetwork(std::string& error) {
    // Runs in the namespace that searchFleet has just entered.
    // One bridge holds the client's address (10.77.0.1, also the first
    // appliance's) and every appliance's address as a secondary one.
    char batch[] = "/tmp/vkr-fleet-ip-XXXXXX";
    const int fd = ::mkstemp(batch);
    if (fd < 0) {
        error = "mkstemp failed";
        return false;
    }
    std::string lines;
    for (int i = 2; i <= kFleet; ++i) {
        lines += "addr add 10.77.0." + std::to_string(i) + "/24 dev vkr0\n";
    }
    const bool written =
        ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    const bool ok =
        written && run("ip link set lo up", error) && run("ip link add vkr0 type bridge", error) &&
        run("ip addr add 10.77.0.1/24 brd + dev vkr0", error) &&
        run(std::string("ip -batch ") + batch, error) && run("ip link set vkr0 up", error);
    ::unlink(batch);
    return ok;
}

// The child's work; its findings go to out, one "key value" per line.
int searchFleet(FILE* out) {
    std::string error;
    if (::unshare(CLONE_NEWNET) != 0) {
        // Root in a container that may not make namespaces: nothing to test here.
        std::fprintf(out, "skip unshare(CLONE_NEWNET): %s\n", std::strerror(errno));
        return kSkipped;
    }
    if (!makeNetwork(error)) {
        std::fprintf(out, "error %s\n", error.c_str());
        return 1;
    }
    SimProcess sim;
    if (!sim.start({"--address", "10.77.0.1", "--fleet", std::to_string(kFleet)},
                   std::chrono::seconds(60))) {
        std::fprintf(out, "error %s\n", sim.error().c_str());
        return 1;
    }
    dsc_SetSearchOpt(500, 3);
    const auto outcome = search(DSC_BROADCAST);
    std::set<std::string> macs;
    std::set<std::uint32_t> addresses;
    int onInterface = 0;
    for (const auto& r : outcome.results) {
        macs.insert(std::string(reinterpret_cast<const char*>(r.macAddress), 6));
        addresses.insert(r.responder);
        onInterface += r.interfaceAddress == ip("10.77.0.1") ? 1 : 0;
    }
    std::fprintf(out, "status %d\nfound %zu\nmacs %zu\naddresses %zu\ninterface %d\nms %lld\n",
                 outcome.status, outcome.results.size(), macs.size(), addresses.size(), onInterface,
                 static_cast<long long>(outcome.elapsed.count()));
    sim.stop();
    return 0;
}

TEST(SdkFleet, BroadcastFindsAllAppliancesOnceWithTheirInterface) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to create a private network namespace for the broadcast";
    }
    ASSERT_FALSE(SimProcess::defaultPath().empty()) << "VKR_SIM is not set";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        FILE* out = ::fdopen(fds[1], "w");
        const int rc = searchFleet(out);
        std::fclose(out);
        ::_exit(rc);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipped) {
        GTEST_SKIP() << text;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;

    std::map<std::string, long long> got;
    std::istringstream lines(text);
    std::string key;
    long long value;
    while (lines >> key >> value) {
        got[key] = value;
    }
    EXPECT_EQ(got["status"], DSC_OK);
    EXPECT_EQ(got["found"], kFleet) << "each appliance handed over once";
    EXPECT_EQ(got["macs"], kFleet);
    EXPECT_EQ(got["addresses"], kFleet);
    EXPECT_EQ(got["interface"], kFleet) << "answers carry the interface they came in on";
    RecordProperty("search_ms", std::to_string(got["ms"]));
}

}  // namespace
}  // namespace vkr::test

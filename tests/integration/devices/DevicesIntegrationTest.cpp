/*
 * Runs the vkrctl command-line tool and the vendor-library device table against simulator
 * processes, then checks printed tables, JSON output, exit codes and the simulator's state file.
 * runProgram spawns a program with its standard streams redirected to files in the test's
 * temporary directory, waits for it, and reads those files back. The fixture starts a simulator at
 * a per-test address with its state file in that directory, and skips when no simulator path is
 * known. The broadcast test forks a child that moves into a private network namespace and hands
 * its results back through its exit code and files. Upgrade outcomes are driven by a table of
 * cases through a parameterized fixture.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/DeviceTable.h"
#include "devices/VendorLibrary.h"
#include "tests/support/SimProcess.h"

extern char** environ;

namespace vkr::devices {
namespace {

using test::SimProcess;
using test::TempDir;

// An exitCode of -1 means the program never started, and err then says why.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, which lets
// error files that were never written be printed harmlessly.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs program with args, stdinText as its standard input, and waits for it.
ProgramRun runProgram(const TempDir& dir, const std::string& program,
                      const std::vector<std::string>& args, const std::string& stdinText = "") {
    // These names are fixed, so each run overwrites the previous run's files. Results are read
    // right after the wait, before the next call.
    const std::string in = dir.file("stdin"), out = dir.file("stdout"), err = dir.file("stderr");
    // The temporary stream is flushed and closed at the end of this statement, before the child
    // opens the file.
    std::ofstream(in, std::ios::binary) << stdinText;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opens happen in the child only, making the three files its descriptors 0, 1 and 2 and
    // leaving the parent's streams untouched.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv[0] is the program path. const_cast is needed because posix_spawn takes non-const
    // pointers, and the list ends with nullptr.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    ProgramRun run;
    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so program must be a path. The child
    // gets this process's environment.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = "cannot start " + program;
        return run;
    }
    int status = 0;
    // waitpid is retried while interrupted by a signal.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell convention: a child killed by a signal reports 128 plus the signal number,
    // so SIGKILL (9) gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

// Both paths come from macros defined by the build.
const std::string kVkrctl = VKRCTL_PATH;
const std::string kMkfrm = VKR_MKFRM_PATH;

std::uint32_t addr(const char* text) {
    return inet_addr(text);
}

class DevicesIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // With no simulator path the test is skipped rather than failed.
        if (SimProcess::defaultPath().empty()) {
            GTEST_SKIP() << "VKR_SIM is set by ctest";
        }
        ASSERT_FALSE(dir.path().empty());
    }

    void startSim(const std::string& address, std::vector<std::string> args = {}) {
        // The address and state-file flags are appended after the caller's own arguments.
        args.insert(args.end(), {"--address", address, "--state-file", stateFile()});
        ASSERT_TRUE(sim.start(args)) << sim.error();
    }
    std::string stateFile() const { return dir.file("state.json"); }
    ProgramRun vkrctl(const std::vector<std::string>& args, const std::string& stdinText = "") {
        return runProgram(dir, kVkrctl, args, stdinText);
    }

    TempDir dir;
    SimProcess sim;
};

TEST_F(DevicesIntegration, SearchAtAnAddressPrintsTheAppliancesRow) {
    startSim("127.0.40.1", {"--hostname", "clock-east", "--version", "301", "--mac",
                            "00:1b:c5:0a:b0:fe", "--debug"});

    // Each column is as wide as its longest entry plus two spaces. The MAC given as
    // "00:1b:c5:0a:b0:fe" prints in upper case, and --debug shows as "Debug".
    const ProgramRun text = vkrctl({"search", "--address", "127.0.40.1"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(
        text.out,
        "Model Name  Hostname    IP Address  MAC Address        Software Version  Operation Mode\n"
        "VKR-7200    clock-east  127.0.40.1  00:1B:C5:0A:B0:FE  301               Debug\n");
    EXPECT_EQ(text.err, "");

    // The JSON output holds the same fields, with softwareVersion as a number.
    const ProgramRun json = vkrctl({"search", "--json", "--address", "127.0.40.1"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(R"([{
        "model": "VKR-7200", "hostname": "clock-east", "ipAddress": "127.0.40.1",
        "macAddress": "00:1B:C5:0A:B0:FE", "softwareVersion": 301, "operationMode": "Debug"}])"));
}

TEST_F(DevicesIntegration, SearchReportsAFailedDetailReadAndStillListsTheAppliance) {
    startSim("127.0.40.2", {"--fault", "name-fails", "--mac", "00:1b:c5:0a:b0:02"});
    const ProgramRun run = vkrctl({"search", "--address", "127.0.40.2"});
    EXPECT_EQ(run.exitCode, 0);
    // The failed name read goes to stderr while the exit code stays 0. The row still prints with
    // an empty hostname, and that column shrinks to the header's width.
    EXPECT_EQ(run.err, "Error: dsc_GetName() fail. (Timeout)\n");
    EXPECT_EQ(
        run.out,
        "Model Name  Hostname  IP Address  MAC Address        Software Version  Operation Mode\n"
        "VKR-7200              127.0.40.2  00:1B:C5:0A:B0:02  300               Running\n");
}

// No simulator runs here. Text output reports none found, and JSON output is an empty array, both
// with exit code 0.
TEST_F(DevicesIntegration, SearchWhereNobodyAnswers) {
    const ProgramRun text = vkrctl({"search", "--address", "127.0.40.3"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out, "No VKR-7200 servers found\n");

    const ProgramRun json = vkrctl({"search", "--json", "--address", "127.0.40.3"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::array());
}

TEST_F(DevicesIntegration, AnAddressThatIsNotOneHostIsRefused) {
    // Covers broadcast, a name, a truncated address, an empty string, the unspecified address and
    // multicast. Each must end with exit code 2 and print nothing to stdout, for both search and
    // upgrade. For upgrade, kVkrctl only fills the image slot with a path that exists.
    for (const char* text :
         {"255.255.255.255", "clock-east", "127.0.40", "", "0.0.0.0", "224.0.0.1"}) {
        for (const auto& args : {std::vector<std::string>{"search", "--address", text},
                                 std::vector<std::string>{"upgrade", text, kVkrctl}}) {
            const ProgramRun run = vkrctl(args);
            EXPECT_EQ(run.exitCode, 2) << args[0] << " " << text;
            EXPECT_EQ(run.out, "") << args[0] << " " << text;
        }
    }
}

TEST_F(DevicesIntegration, EverySetterChangesTheAppliance) {
    startSim("127.0.40.10", {"--password", "pw", "--hostname", "clock-east", "--netmask",
                             "255.255.255.0", "--gateway", "127.0.40.1"});
    auto library = makeSdkVendorLibrary();
    DeviceTable table{*library};
    ASSERT_EQ(table.enumerate(addr("127.0.40.10")), DSC_OK);
    ASSERT_EQ(table.count(), 1u);
    DeviceRecord& record = *table.lookup(0);
    struct Failing : MessageSink {
        void showMessage(const std::string& text, const std::string&) override {
            ADD_FAILURE() << text;
        }
    } sink;
    record.fetchDetails(sink);
    ASSERT_EQ(record.address(), addr("127.0.40.10"));

    // Without a session the appliance refuses, and the cache stays.
    EXPECT_FALSE(record.setHostname("clock-west"));
    EXPECT_EQ(record.lastSetStatus(), DSC_E_NOT_LOGGED_IN);
    EXPECT_EQ(record.hostname(), "clock-east");

    ASSERT_EQ(library->login(record.handle(), "pw"), DSC_OK);
    // setDhcp's own result is not checked; lastSetStatus shows the outcome.
    record.setDhcp(1);
    EXPECT_EQ(record.lastSetStatus(), DSC_OK);
    EXPECT_TRUE(record.setNetmask(addr("255.255.0.0")));
    EXPECT_TRUE(record.setGateway(addr("127.0.40.254")));
    EXPECT_TRUE(record.setHostname("clock-west"));
    // Last: the appliance moves to the new address.
    EXPECT_TRUE(record.setAddress(addr("127.0.40.11")));
    EXPECT_EQ(library->logout(record.handle()), DSC_OK);

    const auto state = SimProcess::applianceState(stateFile(), "127.0.40.11");
    ASSERT_TRUE(state) << slurp(stateFile());
    EXPECT_EQ((*state)["dhcp"], true);
    EXPECT_EQ((*state)["netmask"], "255.255.0.0");
    EXPECT_EQ((*state)["gateway"], "127.0.40.254");
    EXPECT_EQ((*state)["hostname"], "clock-west");
    // The record's cached values follow each successful setter.
    EXPECT_EQ(record.dhcpEnabled(), 1);
    EXPECT_EQ(record.address(), addr("127.0.40.11"));
    EXPECT_EQ(record.hostname(), "clock-west");
}

// The child's part of the broadcast test: a private network namespace with
// its own bridge, three appliances on it, and vkrctl searching by broadcast.
// Anything that goes wrong before the namespace exists ends the child before
// a single packet is sent.
[[noreturn]] void searchByBroadcastInPrivateNetwork(const TempDir& dir) {
    // Exit code 77 tells the parent that a namespace is not permitted, and the parent turns that
    // into a skip.
    if (::unshare(CLONE_NEWNET) != 0) {
        ::_exit(77);
    }
    for (const char* command :
         {"ip link set lo up", "ip link add vkr0 type bridge",
          "ip addr add 10.40.0.254/24 brd + dev vkr0", "ip addr add 10.40.0.1/24 dev vkr0",
          "ip addr add 10.40.0.2/24 dev vkr0", "ip addr add 10.40.0.3/24 dev vkr0",
          "ip link set vkr0 up"}) {
        if (std::system(command) != 0) {
            ::_exit(78);
        }
    }
    SimProcess sim;
    if (!sim.start({"--address", "10.40.0.1", "--fleet", "3", "--hostname", "clock"})) {
        std::ofstream(dir.file("error")) << sim.error();
        ::_exit(79);
    }
    // Results go into files because the parent cannot see the child's memory. _exit skips the
    // forked copy's atexit handlers and static destructors.
    const ProgramRun text = runProgram(dir, kVkrctl, {"search"});
    std::ofstream(dir.file("text.out")) << text.out;
    std::ofstream(dir.file("text.err")) << text.err;
    const ProgramRun json = runProgram(dir, kVkrctl, {"search", "--json"});
    std::ofstream(dir.file("json.out")) << json.out;
    sim.stop();
    ::_exit(text.exitCode == 0 && json.exitCode == 0 ? 0 : 80);
}

TEST_F(DevicesIntegration, BroadcastSearchInAPrivateNetworkListsEveryAppliance) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        searchByBroadcastInPrivateNetwork(dir);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The child always leaves through _exit with a code, so a signal death fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no permission for a private network namespace";
    }
    // The error files may be missing, in which case slurp adds nothing.
    ASSERT_EQ(WEXITSTATUS(status), 0) << slurp(dir.file("error")) << slurp(dir.file("text.err"));

    // Answers arrive in any order, and rows follow the handles given on arrival.
    std::vector<std::string> lines;
    std::istringstream text(slurp(dir.file("text.out")));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << slurp(dir.file("text.out"));
    EXPECT_EQ(
        lines[0],
        "Model Name  Hostname  IP Address  MAC Address        Software Version  Operation Mode");
    // Rows after the header are sorted because the order follows the arrival of the answers.
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines[1],
              "VKR-7200    clock-1   10.40.0.1   02:00:0A:28:00:01  300               Running");
    EXPECT_EQ(lines[2],
              "VKR-7200    clock-2   10.40.0.2   02:00:0A:28:00:02  300               Running");
    EXPECT_EQ(lines[3],
              "VKR-7200    clock-3   10.40.0.3   02:00:0A:28:00:03  300               Running");
    EXPECT_EQ(nlohmann::json::parse(slurp(dir.file("json.out"))).size(), 3u);
}

struct UpgradeCase {
    const char* name;
    const char* address;
    std::vector<std::string> simArgs;
    const char* image;  // "valid", "text" (not firmware) or "none" (no appliance there)
    const char* stdinText;
    int exitCode;
    const char* out;
    const char* err;
    // A value of 0 skips the follow-up version check.
    std::uint32_t versionAfter;
};

// gtest prints the case's name instead of dumping its bytes.
void PrintTo(const UpgradeCase& c, std::ostream* os) {
    *os << c.name;
}

class VkrctlUpgrade : public DevicesIntegration,
                      public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(VkrctlUpgrade, ReportsTheOutcome) {
    const UpgradeCase& c = GetParam();
    const std::string image = dir.file("image.frm");
    // "text" writes a plain-text file. Every other case, "none" included, builds a real image with
    // version 320 and size 65536 using mkfrm.
    if (std::string(c.image) == "text") {
        std::ofstream(image) << "this is not a firmware image\n";
    } else {
        const ProgramRun made =
            runProgram(dir, kMkfrm, {"--version", "320", "--size", "65536", image});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    // For "none" no simulator starts, so nothing answers at that address.
    if (std::string(c.image) != "none") {
        startSim(c.address, c.simArgs);
    }

    const ProgramRun run = vkrctl({"upgrade", c.address, image}, c.stdinText);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, c.out);
    // stderr is matched by substring, so an empty expected string always matches.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;

    // A fresh JSON search reads the appliance's version after the upgrade attempt.
    if (c.versionAfter != 0) {
        const ProgramRun search = vkrctl({"search", "--json", "--address", c.address});
        ASSERT_EQ(search.exitCode, 0) << search.err;
        const auto list = nlohmann::json::parse(search.out);
        ASSERT_EQ(list.size(), 1u) << search.out;
        EXPECT_EQ(list[0]["softwareVersion"], c.versionAfter);
    }
}

// The upgrade passes from 260 to 320 with no password, and from 259 with "pw" read from stdin. A
// wrong password exits 1 and keeps 259, a text image exits 1 with "Bad parameter" and keeps 300,
// and a missing appliance exits 3.
INSTANTIATE_TEST_SUITE_P(Cases, VkrctlUpgrade,
                         ::testing::Values(UpgradeCase{"Passwordless",
                                                       "127.0.40.20",
                                                       {"--version", "260"},
                                                       "valid",
                                                       "",
                                                       0,
                                                       "Upgrade completed successfully.\n",
                                                       "",
                                                       320},
                                           UpgradeCase{"PasswordFromStdin",
                                                       "127.0.40.21",
                                                       {"--version", "259", "--password", "pw"},
                                                       "valid",
                                                       "pw\n",
                                                       0,
                                                       "Upgrade completed successfully.\n",
                                                       "",
                                                       320},
                                           UpgradeCase{"WrongPassword",
                                                       "127.0.40.22",
                                                       {"--version", "259", "--password", "pw"},
                                                       "valid",
                                                       "guess\n",
                                                       1,
                                                       "",
                                                       "Upgrade failed. (Fail)\n",
                                                       259},
                                           UpgradeCase{"NotFirmware",
                                                       "127.0.40.23",
                                                       {"--version", "300"},
                                                       "text",
                                                       "",
                                                       1,
                                                       "",
                                                       "Upgrade failed. (Bad parameter)\n",
                                                       300},
                                           UpgradeCase{"NobodyThere",
                                                       "127.0.40.24",
                                                       {},
                                                       "none",
                                                       "",
                                                       3,
                                                       "",
                                                       "No VKR-7200 server answered at 127.0.40.24",
                                                       0}),
                         [](const ::testing::TestParamInfo<UpgradeCase>& info) {
                             // Each case's name becomes its test name.
                             return info.param.name;
                         });

}  // namespace
}  // namespace vkr::devices

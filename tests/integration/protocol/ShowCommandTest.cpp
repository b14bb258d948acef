// vkrctl show end to end: the real program against the simulator, with the
// password on stdin.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/SimProcess.h"

namespace {

using vkr::test::SimProcess;

// Result of one vkrctl run; exitCode stays -1 when popen fails or the program does not exit
// normally.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs vkrctl with the given stdin text; arguments are fixed strings of the test.
Outcome vkrctl(const std::string& args, const std::string& input, const vkr::test::TempDir& dir) {
    // stdin and stderr go through files in the temp directory; stdout is read through the pipe.
    const std::string in = dir.file("stdin");
    const std::string err = dir.file("stderr");
    std::ofstream(in) << input;
    // The shell redirects stdin from the written file and stderr to its own file, leaving only
    // vkrctl's stdout on the pipe.
    const std::string command = std::string(VKRCTL_PATH) + " " + args + " <" + in + " 2>" + err;
    Outcome run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buf[4096];
    std::size_t n;
    // Reads stdout to end of file before pclose, which then waits for the program to finish.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        run.out.append(buf, n);
    }
    const int status = ::pclose(pipe);
    // WEXITSTATUS is used only when WIFEXITED holds; a program killed by a signal gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream text;
    // stderr is read only after the program has exited, so the file is complete.
    text << std::ifstream(err).rdbuf();
    run.err = text.str();
    return run;
}

// Splits on newlines: a last line without a newline still counts, and a trailing newline adds no
// empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

class ShowCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (SimProcess::defaultPath().empty()) {
            GTEST_SKIP() << "VKR_SIM is set by ctest";
        }
    }
    vkr::test::TempDir dir;
};

TEST_F(ShowCommand, PrintsTheReportAsOneJsonObjectThenTheStream) {
    SimProcess sim;
    // --debug with a 50 ms interval is what the check of ten or more debug lines below relies on.
    ASSERT_TRUE(sim.start({"--address", "127.0.20.101", "--password", "secret", "--serial", "513",
                           "--debug", "--debug-interval-ms", "50"}))
        << sim.error();
    const Outcome run = vkrctl("show --json --watch 2 127.0.20.101", "secret\n", dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto out = lines(run.out);
    ASSERT_GE(out.size(), 3u);
    // The first stdout line must be the whole report as one JSON object; each later line is a JSON
    // object with either a "time" key or a "debug" string.
    const auto report = nlohmann::json::parse(out[0]);
    EXPECT_EQ(report["serialNumber"], 513);
    EXPECT_EQ(report["debug"], true);
    EXPECT_EQ(report["syslogServer"], "0.0.0.0");
    EXPECT_EQ(report["broadcastInterval"], 60);
    ASSERT_EQ(report["broadcastAddresses"].size(), 10u);
    EXPECT_EQ(report["broadcastAddresses"][9], "0.0.0.0");
    int times = 0;
    int debug = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
        const auto line = nlohmann::json::parse(out[i]);
        if (line.contains("time")) {
            // Every time line must carry kind 0.
            EXPECT_EQ(line["kind"], 0);
            ++times;
        } else {
            EXPECT_TRUE(line["debug"].is_string());
            ++debug;
        }
    }
    EXPECT_GE(times, 1);
    EXPECT_GE(debug, 10);
}

TEST_F(ShowCommand, PlainTextReport) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--address", "127.0.20.102", "--serial", "77"})) << sim.error();
    const Outcome run = vkrctl("show 127.0.20.102", "\n", dir);  // the default, empty password
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Serial: 77\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Enable Debug: off\n"), std::string::npos) << run.out;
    // Exactly six lines of report; any stream line would make the count larger.
    EXPECT_EQ(lines(run.out).size(), 6u) << "no stream without --watch";
}

TEST_F(ShowCommand, FailuresGiveTheirExitCodeAndMessage) {
    struct Case {
        const char* address;
        std::vector<std::string> simArgs;  // empty: no simulator
        std::string args;
        std::string input;
        int exitCode;
        std::string message;
    };
    // Exit codes by case: 4 for a wrong password, 5 for no login answer, 3 for nothing listening,
    // 2 for a negative --watch and for a missing address. An empty message means stderr is not
    // compared.
    const Case cases[] = {
        {"127.0.20.103",
         {"--password", "secret"},
         "show 127.0.20.103",
         "wrong\n",
         4,
         "Incorrect password"},
        {"127.0.20.104",
         {"--fault", "no-login-answer"},
         "show 127.0.20.104",
         "\n",
         5,
         "Connection timed out."},
        {"127.0.20.105", {}, "show 127.0.20.105", "\n", 3, "Unable to connect to server."},
        {"127.0.20.106", {}, "show --watch -1 127.0.20.106", "\n", 2, ""},
        {"127.0.20.106", {}, "show", "\n", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        SimProcess sim;
        // Cases without simulator arguments start none, so nothing answers at that address.
        if (!c.simArgs.empty()) {
            std::vector<std::string> args{"--address", c.address};
            args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
            ASSERT_TRUE(sim.start(args)) << sim.error();
        }
        const Outcome run = vkrctl(c.args, c.input, dir);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // A failed run writes nothing to stdout, whatever the cause.
        EXPECT_EQ(run.out, "");
        if (!c.message.empty()) {
            EXPECT_EQ(run.err, c.message + "\n");
        }
    }
}

}  // namespace

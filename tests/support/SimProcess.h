// Starts and stops a vkr7200-sim process for a test, and reads its state file.
//
// Tests run in parallel, so each test file keeps to its own loopback range
// and each test in it to its own address:
//
//   127.0.10.x  simulator integration tests (tests/integration/simulator)
//   127.0.20.x  protocol (ConfigSession against the simulator)
//   127.0.30.x  sdk (search by address, management, firmware upload)
//   127.0.40.x  devices and vkrctl
//   127.0.50.x  gui
//   127.0.60.x  config (Configuration workflow)
//   127.0.70.x - 127.0.72.x  reliability (fault matrix, soak, bad input)
//
// A broadcast search never runs in the machine's own network namespace; tests
// that need one create a private namespace first.
//
// The simulator's path comes from the environment variable VKR_SIM, which the
// test's CMakeLists.txt sets, e.g.
//   gtest_discover_tests(my_test PROPERTIES ENVIRONMENT "VKR_SIM=${VKR_SIM_PATH}")
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vkr::test {

class SimProcess {
public:
    SimProcess() = default;
    // Stops the simulator if it still runs.
    ~SimProcess();

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The simulator named by VKR_SIM; empty when the variable is not set.
    static std::string defaultPath();

    // Starts the simulator with these arguments (not counting the program) and
    // waits until it prints "ready". False, with the reason and the
    // simulator's stderr in error(), when it does not start, exits or stays
    // silent for the time-out; nothing is left running then.
    bool start(const std::vector<std::string>& args,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool start(const std::string& program, const std::vector<std::string>& args,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    // What the simulator has written to stderr so far.
    std::string stderrText() const;

    // SIGTERM, then SIGKILL when it has not exited within the grace period.
    // Gives the exit code, 128 + the signal number for a process ended by a
    // signal, or -1 when none was running.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    // The parsed state file, or nothing when it is missing or not JSON.
    static std::optional<nlohmann::json> readStateFile(const std::string& path);
    // The entry of the appliance at this dotted-quad address, or nothing.
    static std::optional<nlohmann::json> applianceState(const std::string& path,
                                                        const std::string& address);

private:
    void cleanUp();

    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string stderrPath_;
    std::string error_;
};

// A directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace vkr::test

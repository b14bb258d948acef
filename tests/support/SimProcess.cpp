/*
 * Runs the simulator as a child process for a test and reads its JSON state file. start spawns the
 * program with stdout on a pipe and stderr in a temporary file, then reads stdout until "ready\n"
 * appears. On time-out, early exit or a poll error it stops the child and appends the exit code
 * and stderr to error_. stop, cleanUp and the destructor share pid_, stdoutFd_ and stderrPath_.
 * stop ends the process and closes the pipe; cleanUp also removes the stderr file, so stderrText
 * still works after stop until the next start or destruction. TempDir gives a test a directory
 * that is removed with its contents.
 */
#include "tests/support/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// The spawned simulator receives the test process's whole environment through this.
extern char** environ;

namespace vkr::test {

namespace {

using Clock = std::chrono::steady_clock;

// An unset or empty TMPDIR falls back to /tmp.
std::string tempBase() {
    const char* dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

// Folds a wait status into one number: the exit code, 128 plus the signal for a killed process
// (SIGKILL gives 137), otherwise -1.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

SimProcess::~SimProcess() {
    if (running()) {
        stop();
    }
    cleanUp();
}

std::string SimProcess::defaultPath() {
    const char* path = std::getenv("VKR_SIM");
    return path != nullptr ? path : "";
}

bool SimProcess::start(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    return start(defaultPath(), args, timeout);
}

// A new start first ends any running simulator and removes the previous stderr file, so error_ and
// stderrText refer only to this run.
bool SimProcess::start(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout) {
    if (running()) {
        stop();
    }
    cleanUp();
    error_.clear();
    if (program.empty()) {
        error_ = "no simulator: VKR_SIM is not set";
        return false;
    }

    std::string pattern = tempBase() + "/vkr-sim-stderr-XXXXXX";
    // Both descriptors are close-on-exec, so the child keeps only the dup2 copies. The parent
    // closes its copies after spawning, which lets the pipe's read end see end of file once the
    // simulator exits.
    const int errFd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (errFd < 0) {
        error_ = std::string("mkostemp: ") + std::strerror(errno);
        return false;
    }
    stderrPath_ = pattern;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::string("pipe2: ") + std::strerror(errno);
        ::close(errFd);
        return false;
    }

    // argStore owns the strings for as long as argv is used, because argv's pointers point into
    // them; argv[0] is the program, and the list ends in nullptr as exec requires.
    std::vector<std::string> argStore;
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    // The simulator takes its own signals; a test's blocked set must not leak into it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno, so strerror takes rc; the
    // program is taken as a path and not looked up in PATH.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(errFd);
    if (rc != 0) {
        error_ = "cannot start " + program + ": " + std::strerror(rc);
        ::close(out[0]);
        return false;
    }
    pid_ = pid;
    stdoutFd_ = out[0];

    // Wait for the line "ready".
    std::string seen;
    // Output accumulates in seen because "ready\n" may arrive split across reads; the marker
    // counts wherever it appears, not only on the first line.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            error_ =
                "the simulator did not get ready within " + std::to_string(timeout.count()) + " ms";
            break;
        }
        pollfd p{stdoutFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // An interrupted poll goes round again with the time that is left; a poll that timed out
        // also loops, and the check at the top then ends the wait.
        if (ready < 0 && errno != EINTR) {
            error_ = std::string("poll: ") + std::strerror(errno);
            break;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(stdoutFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 means every writer has closed stdout, normally because the simulator exited.
        if (n <= 0) {
            error_ = "the simulator ended before it was ready";
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("ready\n") != std::string::npos) {
            return true;
        }
    }
    // Every failure after spawning passes through here, so nothing is left running; the one-second
    // grace keeps a failing test short.
    const int code = stop(std::chrono::milliseconds(1000));
    error_ += " (exit " + std::to_string(code) + ")";
    const std::string err = stderrText();
    if (!err.empty()) {
        error_ += "; stderr: " + err;
    }
    return false;
}

std::string SimProcess::stderrText() const {
    if (stderrPath_.empty()) {
        return {};
    }
    std::ifstream in(stderrPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls every 5 ms with WNOHANG so that the grace period can be enforced. If waitpid fails other
// than by EINTR, the loop ends with -1 and pid_ is still cleared. After SIGKILL it waits without
// limit, because that signal cannot be caught or ignored.
int SimProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    int code = -1;
    const auto deadline = Clock::now() + grace;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            code = exitCodeOf(status);
            break;
        }
        if (r < 0 && errno != EINTR) {
            break;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            code = exitCodeOf(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Clearing pid_ makes running() false, so the destructor and a later start do not signal this
    // process again; the stderr file stays for stderrText.
    pid_ = -1;
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
    return code;
}

void SimProcess::cleanUp() {
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
    if (!stderrPath_.empty()) {
        ::unlink(stderrPath_.c_str());
        stderrPath_.clear();
    }
}

std::optional<nlohmann::json> SimProcess::readStateFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    // With exceptions disabled, parse gives a discarded value for malformed input, which becomes
    // nullopt instead of a throw.
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

std::optional<nlohmann::json> SimProcess::applianceState(const std::string& path,
                                                         const std::string& address) {
    auto all = readStateFile(path);
    if (!all || !all->is_array()) {
        return std::nullopt;
    }
    for (auto& entry : *all) {
        if (entry.value("address", "") == address) {
            return entry;
        }
    }
    return std::nullopt;
}

TempDir::TempDir() {
    std::string pattern = tempBase() + "/vkr-test-XXXXXX";
    // On failure path_ stays empty, and the destructor then removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

}  // namespace vkr::test

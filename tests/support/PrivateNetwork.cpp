/*
 * Forks a child that moves into a network namespace of its own, builds the requested bridges with
 * the ip tool and runs the test body there, while the parent collects what the body printed. The
 * child writes through a FILE stream on the write end of a pipe. The parent reads that pipe to end
 * of file, reaps the child and maps exit code 0 to ok and kSkipped to skipped. Word-and-integer
 * pairs at the start of that text become the outcome's values map, which is how a body reports its
 * findings.
 */
#include "tests/support/PrivateNetwork.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vkr::test {

namespace {

// Exit code the child uses when it cannot make a namespace; the parent turns it into
// ChildOutcome::skipped, so a body that returns 3 is also reported as skipped.
constexpr int kSkipped = 3;

// Any non-zero status from std::system counts as failure and puts the command into error,
// including a shell that could not be started.
bool run(const std::string& command, std::string& error) {
    if (std::system(command.c_str()) != 0) {
        error = "failed: " + command;
        return false;
    }
    return true;
}

bool makeNetwork(const std::vector<Bridge>& bridges, std::string& error) {
    if (!run("ip link set lo up", error)) {
        return false;
    }
    char batch[] = "/tmp/vkr-net-XXXXXX";
    const int fd = ::mkstemp(batch);
    if (fd < 0) {
        error = "mkstemp failed";
        return false;
    }
    std::string lines;
    for (const auto& b : bridges) {
        lines += "link add " + b.name + " type bridge\n";
        lines += "addr add " + b.prefix + "1/24 brd + dev " + b.name + "\n";
        for (int i = 2; i <= b.hosts; ++i) {
            lines += "addr add " + b.prefix + std::to_string(i) + "/24 dev " + b.name + "\n";
        }
        lines += "link set " + b.name + " up\n";
    }
    // A short write leaves written false, so ip never runs on a partial batch; the file is
    // unlinked either way.
    const bool written =
        ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    const bool ok = written && run(std::string("ip -batch ") + batch, error);
    ::unlink(batch);
    return ok;
}

// Runs in the forked child in this order: namespace, then lo and the bridges, then the body, whose
// return value becomes the exit code.
int child(const std::vector<Bridge>& bridges, const std::function<int(FILE*)>& body, FILE* out) {
    if (::unshare(CLONE_NEWNET) != 0) {
        // Root in a container that may not make namespaces: nothing to test here.
        std::fprintf(out, "skip unshare(CLONE_NEWNET): %s\n", std::strerror(errno));
        return kSkipped;
    }
    std::string error;
    if (!makeNetwork(bridges, error)) {
        std::fprintf(out, "error %s\n", error.c_str());
        return 1;
    }
    return body(out);
}

}  // namespace

ChildOutcome runInPrivateNetwork(const std::vector<Bridge>& bridges,
                                 const std::function<int(FILE*)>& body) {
    ChildOutcome outcome;
    // The pipe must exist before fork so that both processes hold its ends; each closes the end it
    // does not use, so the parent's read sees end of file once the child's stream is closed.
    int fds[2];
    if (::pipe(fds) != 0) {
        outcome.text = "pipe failed";
        return outcome;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        outcome.text = "fork failed";
        return outcome;
    }
    if (pid == 0) {
        ::close(fds[0]);
        FILE* out = ::fdopen(fds[1], "w");
        const int rc = child(bridges, body, out);
        std::fclose(out);
        ::_exit(rc);
    }
    ::close(fds[1]);
    char buffer[256];
    ssize_t n;
    // Reading to end of file before waitpid means all output is in text by the time the child is
    // reaped.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        outcome.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        outcome.text += "\nwaitpid failed";
        return outcome;
    }
    // A child ended by a signal is neither skipped nor ok.
    outcome.skipped = WIFEXITED(status) && WEXITSTATUS(status) == kSkipped;
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(outcome.text);
    std::string key;
    long long value;
    // Tokens are read as word-integer pairs regardless of line breaks, and reading stops at the
    // first pair whose second token is not an integer. Only findings printed before any other text
    // reach values, and a repeated key keeps its last value.
    while (lines >> key >> value) {
        outcome.values[key] = value;
    }
    return outcome;
}

}  // namespace vkr::test

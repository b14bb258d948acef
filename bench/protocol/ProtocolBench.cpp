// How long a configuration takes to open, and how fast the debug stream can
// be taken without losing a line, against vkr7200-sim on loopback.
//
//   protocol_bench [--sim PATH] [--runs N] [--flood-seconds S]
//
// The simulators run on 127.0.20.201 and 127.0.20.203; the round-trip
// reference is an echo server of our own on 127.0.20.202.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/ConfigSession.h"

extern char** environ;

namespace {

using namespace vkr::protocol;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

// A simulator process, stopped by its PID.
class Simulator {
public:
    // Spawns the program with its standard output on a pipe and returns only once the child has
    // written "ready" there. Any other output before that is read and dropped.
    Simulator(const std::string& path, std::vector<std::string> args) {
        int out[2];
        // Both ends are close-on-exec, so other spawned children do not inherit them. The dup2
        // onto standard output gives the child a copy without that flag.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The program path also becomes argv[0].
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + path);
        }
        std::string seen;
        pollfd p{out[0], POLLIN, 0};
        // Each poll waits at most 10 seconds. A silent child, an end of file or a read error ends
        // the loop. "ready" may arrive split across reads, since the text builds up in seen.
        while (seen.find("ready") == std::string::npos && ::poll(&p, 1, 10000) == 1) {
            char buf[256];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            seen.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        if (seen.find("ready") == std::string::npos) {
            // A constructor that throws never runs its destructor, so the child is stopped here by
            // hand.
            stop();
            throw std::runtime_error("the simulator did not get ready");
        }
    }
    ~Simulator() { stop(); }

private:
    // Blocks in waitpid until the child has exited. Resetting pid_ makes a second call do nothing.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
};

// Takes a copy, so sorting leaves the caller's samples untouched. For an even count the upper
// middle is taken: four samples give index 2, the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    // With 100 samples and p 0.9 the index is 90, the 91st smallest. The min keeps p 1.0 on the
    // last element.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Round trip of one byte over a loopback TCP connection, Nagle off on both ends.
std::vector<double> loopbackRoundTrips(int runs) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.20.202", &a.sin_addr);
    // sin_port is left 0, so bind picks a free port and getsockname reads it back into a for the
    // connect.
    socklen_t size = sizeof a;
    if (::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(server, 1) != 0) {
        throw std::runtime_error("cannot listen on 127.0.20.202");
    }
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &size);
    // The echo thread answers each byte until recv fails or returns 0, which happens once the
    // client closes.
    std::thread echo([server] {
        const int c = ::accept(server, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char b;
        while (::recv(c, &b, 1, 0) == 1 && ::send(c, &b, 1, MSG_NOSIGNAL) == 1) {
        }
        ::close(c);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("cannot connect to the echo server");
    }
    std::vector<double> samples;
    // Rounds -10 to -1 are timed but not kept, so exactly runs samples are returned.
    for (int i = -10; i < runs; ++i) {  // ten to warm up
        char b = 'x';
        const auto t0 = Clock::now();
        ::send(client, &b, 1, MSG_NOSIGNAL);
        ::recv(client, &b, 1, 0);
        if (i >= 0) {
            samples.push_back(Micros(Clock::now() - t0).count());
        }
    }
    ::close(client);
    // The client is closed first; otherwise the echo thread would stay in recv and join would not
    // return.
    echo.join();
    ::close(server);
    return samples;
}

class Waiter : public SessionListener {
public:
    void onLoginAccepted() override {}
    void onLoginRefused() override { fail("login refused"); }
    void onConnectTimeout() override { fail("login timed out"); }
    void onSettingsReport(const SettingsReport&) override {
        std::lock_guard lock(mutex);
        reports++;
        changed.notify_all();
    }
    void onPasswordStatus(bool) override {}
    void onTimeStatus(std::uint8_t, const std::string&) override {}
    void onDebugText(const std::string& line) override {
        // "debug NNNNNN ...": numbered from 1, so a gap is a lost line.
        const unsigned long n = std::stoul(line.substr(6));
        std::lock_guard lock(mutex);
        if (n != lines + 1) {
            gaps++;
        }
        lines = n;
    }
    void onConnectionLost() override { fail("connection lost"); }

    // Records the error and wakes connectToReport's wait, whose predicate ends on any non-empty
    // error.
    void fail(const char* what) {
        std::lock_guard lock(mutex);
        error = what;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int reports = 0;
    unsigned long lines = 0;
    unsigned long gaps = 0;
    std::string error;
};

// connectSession up to the decoded settings report.
std::vector<double> connectToReport(int runs) {
    std::vector<double> samples;
    Waiter waiter;
    ConfigSession session(waiter);
    session.setPassword("bench");
    // Rounds -5 to -1 are warm-up connections whose times are not kept.
    for (int i = -5; i < runs; ++i) {
        // Reports are counted and never reset, so each round waits for the count to rise above its
        // value before this connect.
        const int before = waiter.reports;
        const auto t0 = Clock::now();
        if (session.connectSession("127.0.20.201") != ConnectResult::Connected) {
            throw std::runtime_error("cannot connect to the simulator");
        }
        std::unique_lock lock(waiter.mutex);
        // wait_for returns false after 5 seconds without a report. An error set by the listener
        // fails the round even if a report also arrived.
        if (!waiter.changed.wait_for(
                lock, std::chrono::seconds(5),
                [&] { return waiter.reports > before || !waiter.error.empty(); }) ||
            !waiter.error.empty()) {
            throw std::runtime_error("no settings report: " + waiter.error);
        }
        lock.unlock();
        if (i >= 0) {
            // The sample spans the connect and the wait for the report, but not the closeSession
            // that follows.
            samples.push_back(Micros(Clock::now() - t0).count());
        }
        // Each round closes its session, so the next connectSession opens a fresh one.
        session.closeSession();
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Configuration protocol benchmark against vkr7200-sim"};
    std::string sim = VKR_SIM_DEFAULT;
    int runs = 100;
    double floodSeconds = 3;
    app.add_option("--sim", sim, "the simulator")->capture_default_str();
    app.add_option("--runs", runs, "connections timed")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--flood-seconds", floodSeconds, "length of the debug flood")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    try {
        const auto rtt = loopbackRoundTrips(runs);
        std::vector<double> open;
        {
            // The enclosing block stops this simulator before the flooding one starts on another
            // address.
            Simulator s(sim, {"--address", "127.0.20.201", "--password", "bench"});
            open = connectToReport(runs);
        }
        // Declared outside the block, so its counts stay readable after the session and simulator
        // are destroyed.
        Waiter flood;
        {
            Simulator s(sim, {"--address", "127.0.20.203", "--password", "bench", "--fault",
                              "flood-debug"});
            // Declared after the simulator, so it is destroyed first, before the simulator gets
            // SIGTERM.
            ConfigSession session(flood);
            session.setPassword("bench");
            if (session.connectSession("127.0.20.203") != ConnectResult::Connected) {
                throw std::runtime_error("cannot connect to the flooding simulator");
            }
            // The flood runs while this thread sleeps, and the listener counts lines meanwhile.
            std::this_thread::sleep_for(std::chrono::duration<double>(floodSeconds));
            session.closeSession();
        }
        // Taken because the listener callbacks write these fields under the same mutex.
        std::lock_guard lock(flood.mutex);
        if (!flood.error.empty()) {
            throw std::runtime_error("flood: " + flood.error);
        }

        std::printf("%-44s %12s %12s\n", "measure", "median", "p90");
        std::printf("%-44s %10.1f us %10.1f us\n", "loopback TCP round trip (1 byte)", median(rtt),
                    percentile(rtt, 0.9));
        std::printf("%-44s %10.1f us %10.1f us\n", "connectSession to decoded settings report",
                    median(open), percentile(open, 0.9));
        std::printf("%-44s %10.1f x\n", "ratio (medians)", median(open) / median(rtt));
        // The rate divides by the requested length: 30000 lines over 3 s print as 10000 /s.
        std::printf("%-44s %10.0f /s  (%lu lines in %.1f s, %lu lost)\n", "debug lines decoded",
                    static_cast<double>(flood.lines) / floodSeconds, flood.lines, floodSeconds,
                    flood.gaps);
        std::printf("runs: %d\n", runs);
        // Exits with 1 when any gap was seen, after every measure has been printed.
        return flood.gaps == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "protocol_bench: %s\n", e.what());
        return 1;
    }
}

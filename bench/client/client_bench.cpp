// Measures the client's own windows against simulators, each figure next to
// a reference taken in the same run:
//
//   client_bench startup [--runs N]
//       start-up to the first painted main window, and to the first painted
//       empty Qt window (each in a fresh process of this program)
//   client_bench run --fleet-first A --fleet N --open-host H --flood-host H
//                    --image F [--runs N] [--flood-seconds S]
//       broadcast search of the fleet, search at one address, opening a
//       configuration (also with a 100 ms pause after every receive), the
//       debug flood in the Information tab, memory, firmware upload
//
// "run" broadcasts: bench/client-bench.sh runs it inside a private network
// namespace with the simulators. Never run it in the machine's own.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>
#include <QTextBlock>
#include <QTimer>

#include "app/AppShellPort.h"
#include "app/ConfigurationHook.h"
#include "app/MainWindow.h"
#include "config/ConfigWorkflow.h"
#include "config/ConfigurationWindow.h"
#include "devices/DeviceTable.h"
#include "devices/MessageSink.h"
#include "devices/VendorLibrary.h"
#include "protocol/ConfigSession.h"
#include "vuza_sdk.h"

#include <nettle/sha2.h>

// The process environment, handed unchanged to each paint child by posix_spawn.
extern char** environ;

// --- the receive-pause knob ----------------------------------------------------
//
// Our session's receive loop never pauses. What a loop that slept 100 ms
// after every receive would cost is measured by interposing recv() for this
// program: while the knob is set, each non-blocking receive that got data
// (only the session's receive loop takes them so during that measurement)
// is followed by the pause. Every such receive is also counted.

namespace {
// Milliseconds to sleep after each counted receive; 0 means no pause.
std::atomic<int> gReceivePauseMs{0};
// Gates both the counting and the pause, so receives outside an open measurement are neither
// counted nor slowed.
std::atomic<bool> gCountReceives{false};
// Atomic, as are the two knobs, because recv may run on another thread while the UI thread sets
// and reads them.
std::atomic<long> gReceives{0};
}  // namespace

// Defined with C linkage in the program itself, so calls to recv that resolve dynamically land
// here. dlsym(RTLD_NEXT) then finds the next definition, the C library's, and every call is
// forwarded to it.
extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    using Recv = ssize_t (*)(int, void*, size_t, int);
    // A function-local static, so the lookup happens once and its initialisation is thread-safe.
    static const Recv real = reinterpret_cast<Recv>(::dlsym(RTLD_NEXT, "recv"));
    const ssize_t n = real(fd, buffer, size, flags);
    // Only successful MSG_DONTWAIT receives are touched. The loopback references use read and
    // recvfrom, not recv, so they are never counted or paused.
    if (n > 0 && (flags & MSG_DONTWAIT) != 0 && gCountReceives.load()) {
        gReceives.fetch_add(1);
        if (const int pause = gReceivePauseMs.load(); pause > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    }
    return n;
}

namespace {

using Clock = std::chrono::steady_clock;
using vkr::config::Control;

// Elapsed time as fractional milliseconds, e.g. 1.234 for 1234 µs.
double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}
// Takes a copy to sort. For an even count it returns the upper middle element ({1,2,3,4} gives 3);
// an empty vector gives 0.
double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double maxOf(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}
// Reads CLOCK_MONOTONIC directly, so a reading passed through argv to a child process can be
// compared with the child's own reading.
long long monotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
// Reads whitespace-separated tokens. When "VmRSS:" is found, the number after it (in kB) is
// returned; any other line is skipped up to its newline. Returns -1 if the key never appears.
long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}
// Runs the UI thread's own event loop for ms, as the client's exec() would.
void pump(int ms) {
    // A nested loop that a single-shot timer quits after ms, so timers, paints and socket
    // notifications all run in the meantime.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
// Checks done before each round of processing, so it returns true at once if done already holds.
// Each processEvents call is capped at 1 ms, which keeps the timeout check frequent. Returns false
// once the deadline passes.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= until) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// --- references ------------------------------------------------------------------

// Median round trip of one byte over loopback TCP (Nagle off), microseconds.
double tcpRoundTripUs(int runs) {
    // The address is zeroed, so port 0 lets the kernel choose a port; getsockname then writes that
    // port back into a, which the client connects to.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(server, 1) != 0 || ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &size)) {
        throw std::runtime_error("tcp echo: cannot listen");
    }
    // The echo thread serves one connection and echoes byte by byte until read fails, which
    // happens when the client closes its end.
    std::thread echo([server] {
        const int c = ::accept(server, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char b;
        while (::read(c, &b, 1) == 1 && ::send(c, &b, 1, MSG_NOSIGNAL) == 1) {
        }
        ::close(c);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("tcp echo: cannot connect");
    }
    std::vector<double> samples;
    // The first 10 round trips (i from -10 to -1) warm up and are not recorded. A failed read ends
    // the loop with fewer samples.
    for (int i = -10; i < runs; ++i) {
        char b = 'x';
        const auto t0 = Clock::now();
        ::send(client, &b, 1, MSG_NOSIGNAL);
        if (::read(client, &b, 1) != 1) {
            break;
        }
        if (i >= 0) {
            samples.push_back(msSince(t0) * 1000.0);
        }
    }
    ::close(client);
    // Joined after the client has closed, which is what ends the echo loop.
    echo.join();
    ::close(server);
    return median(samples);
}

// Median round trip of one small datagram over loopback UDP, microseconds.
double udpRoundTripUs(int runs) {
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        throw std::runtime_error("udp echo: cannot bind");
    }
    // The echo thread answers exactly runs + 10 datagrams, matching the client's 10 warm-up and
    // runs timed sends, so the join returns after the last reply.
    const int total = runs + 10;
    std::thread echo([server, total] {
        char b[64];
        for (int i = 0; i < total; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(server, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) {
                return;
            }
            ::sendto(server, b, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
    const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::vector<double> samples;
    for (int i = -10; i < runs; ++i) {
        char b[32] = "ping";
        const auto t0 = Clock::now();
        ::sendto(client, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (::recvfrom(client, b, sizeof b, 0, nullptr, nullptr) <= 0) {
            break;
        }
        if (i >= 0) {
            samples.push_back(msSince(t0) * 1000.0);
        }
    }
    echo.join();
    ::close(client);
    ::close(server);
    return median(samples);
}

// Loopback TCP throughput for a transfer of bytes, MiB/s (best of three).
double tcpThroughputMiBs(std::size_t bytes) {
    double best = 0;
    // Each round uses a fresh listener and connection, and the best of the three rates is kept.
    for (int round = 0; round < 3; ++round) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(server, 1) != 0 ||
            ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            throw std::runtime_error("tcp sink: cannot listen");
        }
        // The sink drains until EOF (the client's SHUT_WR) and only then sends one byte back.
        // Waiting for that byte makes the timing cover the sink having read everything, not just
        // the data sitting in kernel buffers.
        std::thread sink([server] {
            const int c = ::accept(server, nullptr, nullptr);
            std::vector<char> b(1 << 16);
            while (::read(c, b.data(), b.size()) > 0) {
            }
            ::send(c, "k", 1, MSG_NOSIGNAL);
            ::close(c);
        });
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        std::vector<char> chunk(1 << 16, 'x');
        const auto t0 = Clock::now();
        std::size_t sent = 0;
        while (sent < bytes) {
            const ssize_t n =
                ::send(client, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(client, SHUT_WR);
        char k;
        (void)!::read(client, &k, 1);  // the sink has taken everything
        const double ms = msSince(t0);
        ::close(client);
        sink.join();
        ::close(server);
        // MiB divided by seconds, e.g. 16 MiB in 20 ms gives 800 MiB/s.
        best = std::max(best, static_cast<double>(bytes) / (1024.0 * 1024.0) / (ms / 1000.0));
    }
    return best;
}

// --- the UI thread's event-loop delay -----------------------------------------------

// A 5 ms timer on the UI thread; how late each tick fires is the delay any
// event (input, paint) would have met meanwhile.
class LoopProbe {
public:
    // Clears the earlier samples and connects a fresh handler; stop disconnects it, so a later
    // start never adds a second handler. Each tick records how far its gap since the previous tick
    // exceeded 5 ms, e.g. a 17.3 ms gap records 12.3, and a shorter gap records 0. The clock is
    // restarted on every tick.
    void start() {
        late_.clear();
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double gap = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
            late_.push_back(std::max(0.0, gap - 5.0));
            clock_.restart();
        });
        clock_.start();
        timer_.start();
    }
    void stop() {
        timer_.stop();
        QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
    }
    double maxMs() const { return maxOf(late_); }
    // The index is min(size-1, size*99/100). With 200 samples that is index 198; with 100 or fewer
    // it is the last index, so p99 equals the maximum.
    double p99Ms() const {
        std::vector<double> v = late_;
        if (v.empty()) {
            return 0;
        }
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, v.size() * 99 / 100)];
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    std::vector<double> late_;
};

// --- the client's windows, without their modal dialogs --------------------------------

class PrintingSink : public vkr::devices::MessageSink {
public:
    // Sends device messages to stderr instead of a dialog, so nothing waits for an operator.
    void showMessage(const std::string& text, const std::string& caption) override {
        std::fprintf(stderr, "client_bench: message [%s] %s\n", caption.c_str(), text.c_str());
    }
};

// The real main window and its controller; the dialogs the operator would
// answer give their answers at once.
class BenchMainWindow : public vkr::app::MainWindow {
public:
    using MainWindow::MainWindow;
    // The path that chooseFirmwareFile returns, set by runBench before any upgrade.
    std::string image;
    std::vector<std::string> messages;

    void showMessage(const std::string& text, const std::string& caption) override {
        messages.push_back(caption + ": " + text);
    }
    // Answers OK with an empty password.
    vkr::app::DialogResult runUpgradePasswordDialog(std::string& password) override {
        password.clear();
        return vkr::app::DialogResult::Ok;
    }
    std::optional<std::string> chooseFirmwareFile() override { return image; }
};

class BenchShell : public vkr::app::AppShellPort {
public:
    using AppShellPort::AppShellPort;
    // Set before each opening; runPasswordDialog returns it as if it had been typed.
    std::string password;
    std::vector<std::string> messages;

    // The moment of "OK" in the password dialog is when openConfiguration starts.
    std::optional<vkr::base::SecretString> runPasswordDialog() override {
        return vkr::base::SecretString(password);
    }
    void showMessage(const std::string& text, const std::string& caption) override {
        messages.push_back(caption + ": " + text);
    }
};

// The real Configuration window, noting when the settings report has filled
// it and checking the numbered debug lines it is given.
class BenchConfigWindow : public vkr::config::ConfigurationWindow {
public:
    Clock::time_point filledAt{};
    bool filled = false;
    unsigned long long lastLine = 0;
    unsigned long long lines = 0;
    unsigned long long gaps = 0;

    // The window counts as filled on the first non-empty text for the serial field, and that
    // moment is the end point of an opening.
    void setText(Control control, const std::string& text) override {
        ConfigurationWindow::setText(control, text);
        if (control == Control::serialField && !text.empty()) {
            filled = true;
            filledAt = Clock::now();
        }
    }
    void appendDebugLines(const std::vector<std::string>& batch) override {
        for (const auto& line : batch) {
            // "debug NNNNNN ...", numbered from 1: a gap is a lost line.
            const unsigned long long n = std::strtoull(line.c_str() + 6, nullptr, 10);
            if (n != lastLine + 1) {
                ++gaps;
            }
            lastLine = n;
        }
        lines += batch.size();
        const auto t0 = Clock::now();
        ConfigurationWindow::appendDebugLines(batch);
        appendMs.push_back(msSince(t0));
        batchSizes.push_back(static_cast<double>(batch.size()));
    }
    std::vector<double> appendMs;
    std::vector<double> batchSizes;
    // filledAt is not reset; filled is cleared, and that flag is what the waits test.
    void resetCounts() {
        filled = false;
        lastLine = lines = gaps = 0;
        appendMs.clear();
        batchSizes.clear();
    }
};

// Keeps nothing from each result, so timing dsc_EnumSearch measures the library's search alone.
std::int32_t collectNothing(const dsc_SearchResult*) {
    return 1;
}

struct RunOptions {
    std::string fleetFirst;
    // Used only in the printed report of how many rows were expected.
    int fleet = 254;
    std::string openHost;
    std::string floodHost;
    std::string image;
    int runs = 20;
    double floodSeconds = 10;
};

// Each numbered section prints its figure next to a reference taken in the same run. A failed
// check returns 1 straight away; completing all five sections returns 0.
int runBench(const RunOptions& o) {
    const std::unique_ptr<vkr::devices::VendorLibrary> library =
        vkr::devices::makeSdkVendorLibrary();
    vkr::devices::DeviceTable table(*library);
    // The device callback does nothing; the bench reads the table directly.
    BenchMainWindow window(table, [](vkr::devices::DeviceRecord&) {});
    window.image = o.image;
    window.show();
    BenchShell shell(window.busyPopup(), &window);
    // The production Configuration window too, as the client holds it.
    const auto hook = vkr::app::makeConfigurationHook(&window, shell, *library);
    // Lets the window paint and settle before the idle memory reading.
    pump(500);
    const long rssIdle = rssKiB();
    std::printf("memory idle: %ld KiB\n", rssIdle);

    // 1. Broadcast search until the list is filled, against the library's
    //    own search window (the same options, nothing attached).
    {
        dsc_SetSearchOpt(500, 3);
        const auto r0 = Clock::now();
        dsc_EnumSearch(DSC_BROADCAST, collectNothing);
        const double windowMs = msSince(r0);
        // Where the time goes: the table's enumeration, then its details.
        {
            // A separate table, so these split timings leave the main window's list untouched.
            PrintingSink sink;
            vkr::devices::DeviceTable parts(*library);
            const auto e0 = Clock::now();
            parts.enumerate(vkr::devices::kBroadcastTarget);
            const double enumerateMs = msSince(e0);
            const auto d0 = Clock::now();
            parts.fetchAllDetails(sink);
            std::printf(
                "broadcast search parts: enumerate with attach %.1f ms (%u found), "
                "details %.1f ms\n",
                enumerateMs, parts.count(), msSince(d0));
        }
        const auto t0 = Clock::now();
        window.controller().runBroadcastSearch();
        const double listMs = msSince(t0);
        for (const auto& m : window.messages) {
            std::printf("message: %s\n", m.c_str());
        }
        const int rows = window.deviceList()->model()->rowCount();
        // Distinct MACs and addresses across the listed rows reveal duplicates or gaps when
        // compared with the expected fleet size.
        std::set<std::string> macs;
        std::set<std::uint32_t> addresses;
        for (int row = 0; row < rows; ++row) {
            if (auto* record = table.lookup(row)) {
                const auto mac = record->macAddress();
                macs.insert(std::string(mac.begin(), mac.end()));
                addresses.insert(record->address());
            }
        }
        std::printf(
            "broadcast search: %d rows listed of %d, %zu distinct MACs, %zu distinct addresses; "
            "list filled after %.1f ms; library search window %.1f ms; ratio %.3f\n",
            rows, o.fleet, macs.size(), addresses.size(), listMs, windowMs, listMs / windowMs);
    }
    // Lets the list settle before memory is read again.
    pump(300);
    const long rssList = rssKiB();
    std::printf("memory with the list: %ld KiB\n", rssList);

    // 2. Search at one address: how long after the answer the library's
    //    search returns, in loopback UDP round trips; and the client's
    //    Search by IP until its list is filled.
    {
        const double udpUs = udpRoundTripUs(200);
        // inet_addr gives the address in network byte order, which is the form passed as the
        // search target.
        const std::uint32_t target = ::inet_addr(o.fleetFirst.c_str());
        // The library hands the result over once the search is done, so the
        // whole search is timed: its answer takes one round trip of it.
        std::vector<double> total;
        // A static rather than a capture, so the lambda stays capture-free and converts to the
        // plain function pointer the C callback needs.
        static int answers;
        dsc_SetSearchOpt(500, 3);
        // Five warm-up searches, then runs*10 timed ones, e.g. 200 for runs 20. Any search that
        // does not get exactly one answer ends the bench.
        for (int i = -5; i < o.runs * 10; ++i) {
            answers = 0;
            const auto t0 = Clock::now();
            dsc_EnumSearch(target, [](const dsc_SearchResult*) -> std::int32_t {
                ++answers;
                return 1;
            });
            const auto t1 = Clock::now();
            if (answers != 1) {
                std::printf("search at one address: %d answers\n", answers);
                return 1;
            }
            if (i >= 0) {
                total.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
        }
        std::vector<double> client;
        // At most 10 client searches, and each must leave exactly one row in the list.
        for (int i = 0; i < std::min(o.runs, 10); ++i) {
            const auto t0 = Clock::now();
            window.controller().runAddressSearch(o.fleetFirst);
            client.push_back(msSince(t0));
            if (window.deviceList()->model()->rowCount() != 1) {
                std::printf("search at one address: the client listed %d rows\n",
                            window.deviceList()->model()->rowCount());
                return 1;
            }
        }
        // Round trips beyond the answer are the median divided by the UDP round trip, minus 1: a
        // 260 µs search against a 200 µs round trip prints 1.30 and 0.30.
        std::printf(
            "search at one address: the library's search takes %.1f us (median of %zu, max %.1f "
            "us) = %.2f loopback UDP round trips of %.1f us, so it returns within %.2f round "
            "trips of the answer; client Search by IP with details until listed: median %.2f "
            "ms\n",
            median(total), total.size(), maxOf(total), median(total) / udpUs, udpUs,
            median(total) / udpUs - 1.0, median(client));
        window.controller().runBroadcastSearch();  // the full list again, for memory
    }

    // 3. Opening a configuration: the password dialog's OK up to the window
    //    filled from the settings report.
    PrintingSink sink;
    // A table of its own for the appliance being opened. findOne clears it each time, so each
    // record it returns is looked up afresh for its section.
    vkr::devices::DeviceTable configTable(*library);
    BenchConfigWindow configWindow;
    vkr::protocol::ConfigSession connection;
    vkr::config::ConfigWorkflow workflow(configWindow, shell, connection, *library,
                                         std::filesystem::temp_directory_path());
    auto findOne = [&](const std::string& host) -> vkr::devices::DeviceRecord* {
        configTable.clear();
        configTable.enumerate(::inet_addr(host.c_str()));
        // Its handle follows the main list's, beyond the slots that the
        // table's own detail step visits; its details are read here.
        for (long long slot = 0; slot < static_cast<long long>(vkr::devices::kSlotCount); ++slot) {
            if (auto* record = configTable.lookup(slot)) {
                record->fetchDetails(sink);
                return record;
            }
        }
        return nullptr;
    };
    {
        shell.password = "bench";
        vkr::devices::DeviceRecord* record = findOne(o.openHost);
        if (record == nullptr) {
            std::printf("open: no appliance at %s\n", o.openHost.c_str());
            return 1;
        }
        const double tcpUs = tcpRoundTripUs(200);
        // Receive counting spans exactly one opening, from the password dialog's OK to the filled
        // window. The time is taken from filledAt, so pumpUntil's polling adds nothing to it. The
        // 20 ms pump after closing lets the close be processed before the next opening.
        auto openOnce = [&](double& ms, long& receives) {
            configWindow.resetCounts();
            gReceives = 0;
            gCountReceives = true;
            const auto t0 = Clock::now();
            workflow.openConfiguration(record);
            const bool ok = pumpUntil([&] { return configWindow.filled; }, 10000);
            gCountReceives = false;
            receives = gReceives.load();
            ms = std::chrono::duration<double, std::milli>(configWindow.filledAt - t0).count();
            workflow.closeConfiguration();
            pump(20);
            return ok;
        };
        std::vector<double> plain, paused, counts;
        // Two warm-up openings are not recorded.
        for (int i = -2; i < o.runs; ++i) {
            double ms = 0;
            long receives = 0;
            if (!openOnce(ms, receives)) {
                std::printf("open: the window was not filled\n");
                return 1;
            }
            if (i >= 0) {
                plain.push_back(ms);
                counts.push_back(static_cast<double>(receives));
            }
        }
        // At most five paused openings are run. The pause is reset to 0 afterwards, so later
        // sections receive at full speed.
        gReceivePauseMs = 100;
        for (int i = 0; i < std::min(o.runs, 5); ++i) {
            double ms = 0;
            long receives = 0;
            if (!openOnce(ms, receives)) {
                std::printf("open with pause: the window was not filled\n");
                return 1;
            }
            paused.push_back(ms);
        }
        gReceivePauseMs = 0;
        // The round-trip figure is ms*1000/µs, e.g. a 3 ms median against a 50 µs TCP round trip
        // prints 60.0.
        std::printf(
            "open configuration: median %.3f ms (max %.3f) = %.1f loopback TCP round trips of "
            "%.1f us; receives until filled: median %.0f; with a 100 ms pause after each receive: "
            "median %.1f ms (%.0f x)\n",
            median(plain), maxOf(plain), median(plain) * 1000.0 / tcpUs, tcpUs, median(counts),
            median(paused), median(paused) / median(plain));
    }

    // 4. Debug flood into the Information tab, with the UI's event-loop delay.
    {
        shell.password = "bench";
        vkr::devices::DeviceRecord* record = findOne(o.floodHost);
        if (record == nullptr) {
            std::printf("flood: no appliance at %s\n", o.floodHost.c_str());
            return 1;
        }
        LoopProbe probe;
        configWindow.resetCounts();
        workflow.openConfiguration(record);
        if (!pumpUntil([&] { return configWindow.filled; }, 10000)) {
            std::printf("flood: the window was not filled\n");
            return 1;
        }
        // The probe starts only once the window is filled, so it measures the flood and not the
        // opening. Only lines added during the pump count as shown.
        probe.start();
        const unsigned long long before = configWindow.lines;
        const auto t0 = Clock::now();
        // Truncated to whole milliseconds, e.g. 2.5 s becomes 2500.
        pump(static_cast<int>(o.floodSeconds * 1000));
        const double seconds = msSince(t0) / 1000.0;
        const unsigned long long shown = configWindow.lines - before;
        probe.stop();
        std::printf(
            "debug flood batches: %zu, median %.0f lines (max %.0f); one batch into the "
            "window: median %.2f ms, max %.2f ms\n",
            configWindow.batchSizes.size(), median(configWindow.batchSizes),
            maxOf(configWindow.batchSizes), median(configWindow.appendMs),
            maxOf(configWindow.appendMs));
        // The highest number seen last, which with numbering from 1 is how many lines the
        // simulator numbered.
        const unsigned long long sentBySimulator = configWindow.lastLine;
        const std::string text = configWindow.text(Control::debugTextField);
        auto* edit = configWindow.findChild<QPlainTextEdit*>("debugTextField");
        const QString lastBlock = edit->document()->lastBlock().text();
        const bool newestShown = lastBlock.startsWith(
            QStringLiteral("debug %1").arg(configWindow.lastLine, 6, 10, QLatin1Char('0')));
        std::printf(
            "debug flood: %.0f lines/s shown over %.1f s (%llu lines shown of %llu the simulator "
            "numbered, %llu gaps = lost or reordered); event-loop delay max %.1f ms, p99 %.1f "
            "ms; debug text %zu characters (limit %zu), %d lines kept, first kept line %s, "
            "newest line last: %s\n",
            static_cast<double>(shown) / seconds, seconds, configWindow.lines, sentBySimulator,
            configWindow.gaps, probe.maxMs(), probe.p99Ms(), text.size(),
            vkr::config::kDebugTextLimit, edit->document()->blockCount(),
            edit->document()->firstBlock().text().left(12).toStdString().c_str(),
            newestShown ? "yes" : "no");

        // Lets the window settle before memory is read with the debug text full.
        pump(300);
        std::printf("memory with the list and a full debug text: %ld KiB (idle %ld KiB)\n",
                    rssKiB(), rssIdle);
        workflow.closeConfiguration();
        pump(50);

        // The reference: a client that only decodes, against the same simulator.
        struct Counter : vkr::protocol::SessionListener {
            // Counts debug text events only, and is atomic because it is read here while the
            // session delivers. This thread sleeps rather than running an event loop.
            std::atomic<unsigned long long> lines{0};
            void onLoginAccepted() override {}
            void onLoginRefused() override {}
            void onConnectTimeout() override {}
            void onSettingsReport(const vkr::protocol::SettingsReport&) override {}
            void onPasswordStatus(bool) override {}
            void onTimeStatus(std::uint8_t, const std::string&) override {}
            void onDebugText(const std::string&) override { lines.fetch_add(1); }
            void onConnectionLost() override {}
        } counter;
        vkr::protocol::ConfigSession session(counter);
        session.setPassword("bench");
        if (session.connectSession(o.floodHost) != vkr::protocol::ConnectResult::Connected) {
            std::printf("flood reference: cannot connect\n");
            return 1;
        }
        // Half a second for the flood to reach its steady rate before the counting window opens.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const unsigned long long r0 = counter.lines.load();
        const auto rt0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(o.floodSeconds));
        // Lines per second over the measured span. The ratio divides the window's shown rate by
        // this, e.g. 9000 against 10000 gives 0.900.
        const double refRate =
            static_cast<double>(counter.lines.load() - r0) / (msSince(rt0) / 1000.0);
        session.closeSession();
        std::printf(
            "debug flood reference: the simulator sends %.0f lines/s to a client that only "
            "decodes; shown/sent ratio %.3f\n",
            refRate, static_cast<double>(shown) / seconds / refRate);
    }

    // 5. Firmware upload through the Upgrade command, with the busy popup.
    {
        // Selects the first listed appliance as the upgrade target.
        window.deviceList()->selectRow(0);
        pump(50);
        // 16u << 20 is 16,777,216 bytes, i.e. 16 MiB.
        const double refMiBs = tcpThroughputMiBs(16u << 20);
        // Both ends hash the image with SHA-256: its speed here bounds the upload.
        double shaMiBs = 0;
        {
            std::vector<std::uint8_t> data(16u << 20, 0x5a);
            sha256_ctx sha;
            sha256_init(&sha);
            const auto h0 = Clock::now();
            sha256_update(&sha, data.size(), data.data());
            std::uint8_t digest[SHA256_DIGEST_SIZE];
            sha256_digest(&sha, sizeof digest, digest);
            // 16 MiB divided by the hashing time in seconds.
            shaMiBs = 16.0 / (msSince(h0) / 1000.0);
        }
        QFile image(QString::fromStdString(o.image));
        const double mib = static_cast<double>(image.size()) / (1024.0 * 1024.0);
        // Found by object name in the busy popup's window. A QProgressBar whose maximum is 0 shows
        // Qt's busy indicator, which is what counts as the moving bar.
        auto* bar = window.busyPopup().window()->findChild<QProgressBar*>("busyProgressBar");
        int samples = 0;
        int barShown = 0;
        QTimer sampler;
        // dispatch below is timed as one call, so this 50 ms sampler and the probe tick only if
        // events are processed while the upload runs. samples counts those ticks, and barShown
        // counts the ones that saw the moving bar.
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            ++samples;
            if (bar != nullptr && bar->isVisible() && bar->maximum() == 0) {
                ++barShown;
            }
        });
        LoopProbe probe;
        std::vector<double> rates;
        double worstDelay = 0;
        for (int i = 0; i < 2; ++i) {
            window.messages.clear();
            samples = barShown = 0;
            probe.start();
            sampler.start(50);
            const auto t0 = Clock::now();
            window.controller().dispatch(vkr::app::CommandId::Upgrade);
            const double ms = msSince(t0);
            sampler.stop();
            probe.stop();
            worstDelay = std::max(worstDelay, probe.maxMs());
            // Image size in MiB over the dispatch time in seconds, e.g. 8 MiB in 400 ms gives 20
            // MiB/s.
            rates.push_back(mib / (ms / 1000.0));
            std::printf(
                "upload %d: %.1f MiB in %.1f ms = %.1f MiB/s; %s; busy popup with its "
                "moving bar in %d of %d samples\n",
                i + 1, mib, ms, rates.back(),
                window.messages.empty() ? "(no message)" : window.messages.back().c_str(), barShown,
                samples);
        }
        std::printf(
            "firmware upload: median %.1f MiB/s; loopback TCP throughput %.1f MiB/s; ratio %.3f; "
            "SHA-256 of 16 MiB on one core %.1f MiB/s; event-loop delay during upload max %.1f "
            "ms\n",
            median(rates), refMiBs, median(rates) / refMiBs, shaMiBs, worstDelay);
    }
    // The hook, the controller and the configuration table are released in this order before the
    // windows go out of scope.
    hook->shutdown();
    window.controller().shutdown();
    configTable.clear();
    return 0;
}

// --- start-up -----------------------------------------------------------------------

// Notes the first paint of a window, then ends the process.
class FirstPaint : public QObject {
public:
    // t0 is the parent's monotonic reading from just before the spawn.
    explicit FirstPaint(long long t0) : t0_(t0) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // done_ ensures only the first paint is reported, however many follow.
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            // After this paint has been handled: the window is on screen.
            QTimer::singleShot(0, [this] {
                std::printf("%.3f\n", static_cast<double>(monotonicNs() - t0_) / 1e6);
                std::fflush(stdout);
                // The elapsed time is flushed before the loop exits, so the parent reads it before
                // the process ends.
                QCoreApplication::exit(0);
            });
        }
        // Passes every event on, so the watched window still paints.
        return QObject::eventFilter(watched, event);
    }

private:
    long long t0_;
    bool done_ = false;
};

int paintChild(int argc, char** argv, bool client, long long t0) {
    QApplication app(argc, argv);
    FirstPaint watcher(t0);
    // The reference: a plain 640x400 widget with nothing else set up.
    if (!client) {
        QWidget empty;
        empty.resize(640, 400);
        empty.installEventFilter(&watcher);
        empty.show();
        return app.exec();
    }
    // What the client's main() does before its event loop.
    QApplication::setApplicationName(QStringLiteral("vkr7200-config"));
    const QString iconPath = QStringLiteral(":/icons/vkr7200-config.svg");
    // A missing icon resource ends the child with 1, which spawnPaintChild treats as a failure.
    if (!QFile::exists(iconPath)) {
        return 1;
    }
    QApplication::setWindowIcon(QIcon(iconPath));
    const std::unique_ptr<vkr::devices::VendorLibrary> library =
        vkr::devices::makeSdkVendorLibrary();
    vkr::devices::DeviceTable table(*library);
    vkr::app::MainWindow window(table, [](vkr::devices::DeviceRecord&) {});
    window.installEventFilter(&watcher);
    window.show();
    vkr::app::AppShellPort shell(window.busyPopup(), &window);
    const auto hook = vkr::app::makeConfigurationHook(&window, shell, *library);
    const int code = app.exec();
    hook->shutdown();
    return code;
}

// Runs this program as a paint child and gives its milliseconds, from just
// before the spawn to the first painted window.
double spawnPaintChild(const char* self, const char* kind) {
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    // Taken just before the spawn, so process start-up counts towards the figure.
    const std::string t0 = std::to_string(monotonicNs());
    std::vector<std::string> args = {self, "paint-child", kind, t0};
    // Points into args, whose strings stay alive until posix_spawn has used them; the list ends
    // with the null pointer that exec needs.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the pipe's write end and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start a paint child");
    }
    std::string text;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Fails unless the child exited normally with 0 and printed something; the first number
    // printed is the result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
        throw std::runtime_error(std::string("paint child failed: ") + kind);
    }
    return std::strtod(text.c_str(), nullptr);
}

int startup(const char* self, int runs) {
    std::vector<double> empty, client;
    // One unrecorded pair warms the file cache. The recorded runs then alternate empty and client,
    // so both meet similar conditions.
    spawnPaintChild(self, "empty");  // warm the file cache
    spawnPaintChild(self, "client");
    for (int i = 0; i < runs; ++i) {
        empty.push_back(spawnPaintChild(self, "empty"));
        client.push_back(spawnPaintChild(self, "client"));
    }
    std::printf(
        "start-up to first paint: client main window median %.1f ms (max %.1f); empty Qt window "
        "median %.1f ms (max %.1f); ratio %.2f; %d runs each\n",
        median(client), maxOf(client), median(empty), maxOf(empty), median(client) / median(empty),
        runs);
    return 0;
}

// What one batch of debug lines costs the window once its text is full.
int appendCost() {
    // A bare Configuration window, measured on its own.
    vkr::config::ConfigurationWindow window;
    window.showWindow();
    pump(200);
    auto line = [](unsigned long long n) {
        char text[64];
        std::snprintf(text, sizeof text, "debug %06llu uptime 12345s host vkr7200", n);
        return std::string(text);
    };
    // Numbering continues across batch sizes, so every line stays unique.
    unsigned long long n = 0;
    for (std::size_t batchSize : {1u, 10u, 100u, 1000u, 2000u, 5000u}) {
        // Full first, so that every batch also drops as many old lines.
        window.setText(Control::debugTextField, "");
        std::vector<std::string> fill;
        const int fillLines = 140000;
        for (int i = 0; i < fillLines; ++i) {
            fill.push_back(line(++n));
        }
        window.appendDebugLines(fill);
        pump(50);
        std::vector<double> perBatch;
        const auto t0 = Clock::now();
        std::size_t lines = 0;
        // Batches run for one second. Each timing includes the processEvents that repaints, so a
        // batch costs its append plus its repaint.
        while (msSince(t0) < 1000) {
            std::vector<std::string> batch;
            for (std::size_t i = 0; i < batchSize; ++i) {
                batch.push_back(line(++n));
            }
            const auto b0 = Clock::now();
            window.appendDebugLines(batch);
            QCoreApplication::processEvents();  // the repaint it causes
            perBatch.push_back(msSince(b0));
            lines += batchSize;
        }
        // Per-line cost is the batch median in µs divided by the batch size, e.g. 2 ms for 1000
        // lines gives 2.00 µs.
        std::printf(
            "append cost: batches of %5zu lines: %.3f ms per batch (max %.3f), %.2f us "
            "per line, %.0f lines/s\n",
            batchSize, median(perBatch), maxOf(perBatch),
            median(perBatch) * 1000.0 / static_cast<double>(batchSize),
            static_cast<double>(lines) / (msSince(t0) / 1000.0));
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: client_bench startup [--runs N]\n"
                 "       client_bench run --fleet-first A --fleet N --open-host H --flood-host H "
                 "--image F [--runs N] [--flood-seconds S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::string mode = argv[1];
    try {
        if (mode == "paint-child" && argc == 4) {
            // Qt sees only the program name, never the bench's own arguments.
            int qtArgc = 1;
            return paintChild(qtArgc, argv, std::strcmp(argv[2], "client") == 0,
                              std::atoll(argv[3]));
        }
        if (mode == "append-cost") {
            int qtArgc = 1;
            QApplication app(qtArgc, argv);
            return appendCost();
        }
        if (mode == "startup") {
            int runs = 10;
            // --runs is read only when it is the sole option, and is at least 1.
            if (argc == 4 && std::strcmp(argv[2], "--runs") == 0) {
                runs = std::max(1, std::atoi(argv[3]));
            }
            // Children are started from this same executable.
            return startup("/proc/self/exe", runs);
        }
        if (mode == "run") {
            RunOptions o;
            // Options are read as key and value pairs. An unknown key prints usage, and a trailing
            // key with no value is ignored.
            for (int i = 2; i + 1 < argc; i += 2) {
                const std::string key = argv[i];
                const std::string value = argv[i + 1];
                if (key == "--fleet-first") {
                    o.fleetFirst = value;
                } else if (key == "--fleet") {
                    o.fleet = std::atoi(value.c_str());
                } else if (key == "--open-host") {
                    o.openHost = value;
                } else if (key == "--flood-host") {
                    o.floodHost = value;
                } else if (key == "--image") {
                    o.image = value;
                } else if (key == "--runs") {
                    o.runs = std::max(1, std::atoi(value.c_str()));
                } else if (key == "--flood-seconds") {
                    o.floodSeconds = std::atof(value.c_str());
                } else {
                    return usage();
                }
            }
            // All four addresses and paths are required; the fleet size, runs and flood length
            // have defaults.
            if (o.fleetFirst.empty() || o.openHost.empty() || o.floodHost.empty() ||
                o.image.empty()) {
                return usage();
            }
            int qtArgc = 1;
            QApplication app(qtArgc, argv);
            return runBench(o);
        }
    } catch (const std::exception& e) {
        // Any thrown error, such as a failed socket or paint child, ends the program with 1 and
        // its message.
        std::fprintf(stderr, "client_bench: %s\n", e.what());
        return 1;
    }
    return usage();
}

// What the reliability tests share: the process's own resource counts, and
// the client's real chain without widgets (vendor library, device table,
// Configuration workflow over a real session) in front of one simulator.
//
// Loopback ranges: 127.0.70.x fault matrix, 127.0.71.x soak, 127.0.72.x bad input.
#pragma once

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigFakes.h"
#include "config/ConfigWorkflow.h"
#include "devices/DeviceTable.h"
#include "devices/StatusText.h"
#include "protocol/ConfigSession.h"
#include "tests/support/SimProcess.h"

namespace vkr::reliability {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::uint32_t ip(const std::string& text) {
    return ::inet_addr(text.c_str());
}

// Open descriptors and threads of this process; a directory listing of
// /proc/self counts its own descriptor both times, so the counts compare.
struct Resources {
    long fds = 0;
    long threads = 0;

    static long entries(const char* dir) {
        long n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
            ++n;
        }
        return n;
    }
    static Resources now() {
        // ThreadSanitizer's runtime starts a helper thread of its own along
        // with the process's first thread; have it started before counting.
        static const bool runtimeStarted = [] {
            std::thread([] {}).join();
            return true;
        }();
        (void)runtimeStarted;
        return {entries("/proc/self/fd"), entries("/proc/self/task")};
    }
    bool operator==(const Resources&) const = default;
};

inline void PrintTo(const Resources& r, std::ostream* os) {
    *os << r.fds << " descriptors, " << r.threads << " threads";
}

// Resident memory of this process in KiB, from /proc/self/status.
inline long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(4096, '\n');
    }
    return -1;
}

// Where the search and detail steps report, as the shell's message boxes do.
struct ShellSink : devices::MessageSink {
    explicit ShellSink(config::fakes::FakeShell& s) : shell(s) {}
    void showMessage(const std::string& text, const std::string& caption) override {
        shell.showMessage(text, caption);
    }
    config::fakes::FakeShell& shell;
};

// The client without its widgets. Members go in reverse order: the workflow
// closes the session, the table detaches, the simulator stops last.
struct Chain {
    explicit Chain(std::chrono::milliseconds loginTimeout = 1000ms)
        : connection(protocol::SessionOptions{protocol::kPort, loginTimeout, 2000ms}) {}

    test::TempDir dir;
    test::SimProcess sim;
    std::unique_ptr<devices::VendorLibrary> library = devices::makeSdkVendorLibrary();
    devices::DeviceTable table{*library};

    config::fakes::EventLog log;
    config::fakes::RecordingView view{log};
    config::fakes::FakeShell shell{log};
    ShellSink sink{shell};
    protocol::ConfigSession connection;
    config::ConfigWorkflow workflow{view, shell, connection, *library, dir.path()};

    std::string stateFile() const { return dir.file("state.json"); }

    // The search command's library part at one address: a fresh table, the
    // enumeration, "No VKR-7200 servers found" for an empty one.
    std::int32_t search(const std::string& address) {
        table.clear();
        const std::int32_t status = table.enumerate(ip(address));
        if (table.noneFound(status)) {
            shell.showMessage("No VKR-7200 servers found", "Information");
        }
        return status;
    }

    bool hasMessage(const std::string& text) const {
        for (const auto& m : shell.messages) {
            if (m.text == text) {
                return true;
            }
        }
        return false;
    }
    // The first message with this caption, or nothing.
    const config::fakes::FakeShell::Message* messageWithCaption(const std::string& caption) const {
        for (const auto& m : shell.messages) {
            if (m.caption == caption) {
                return &m;
            }
        }
        return nullptr;
    }

    // The simulator's record of the appliance at address once it counted
    // this many commits (the state file is rewritten after each).
    nlohmann::json stateAfterCommits(const std::string& address, int commits,
                                     std::chrono::milliseconds timeout = 3s) const {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto s = test::SimProcess::applianceState(stateFile(), address);
            if ((s && (*s)["commits"] == commits) || Clock::now() >= deadline) {
                return s ? *s : nlohmann::json();
            }
            std::this_thread::sleep_for(20ms);
        }
    }
};

}  // namespace vkr::reliability

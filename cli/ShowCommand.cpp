// vkrctl show: logs in to one appliance's configuration, prints its settings
// report and, with --watch, its time and debug stream for a while.
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Ipv4.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "protocol/ConfigSession.h"

namespace vkr::cli {

namespace {

using protocol::SettingsReport;
using Clock = std::chrono::steady_clock;

// The parsed command line; a watchSeconds of 0 means print the report and stop.
struct ShowOptions {
    std::string address;
    bool json = false;
    unsigned watchSeconds = 0;
};

// One session callback, copied by value. EventQueue fills it by position, so kind, report,
// timeKind and text must keep this order; only the fields that fit the kind carry meaning.
struct Event {
    enum Kind { Accepted, Refused, TimedOut, Report, Time, Debug, Lost } kind;
    SettingsReport report{};
    std::uint8_t timeKind = 0;
    std::string text{};
};

// The session's callbacks, queued in arrival order for the main thread.
class EventQueue : public protocol::SessionListener {
public:
    void onLoginAccepted() override { push({Event::Accepted}); }
    void onLoginRefused() override { push({Event::Refused}); }
    void onConnectTimeout() override { push({Event::TimedOut}); }
    void onSettingsReport(const SettingsReport& r) override { push({Event::Report, r}); }
    // The password status is dropped rather than queued, since runShow sends no password change.
    void onPasswordStatus(bool) override {}
    void onTimeStatus(std::uint8_t kind, const std::string& text) override {
        push({Event::Time, {}, kind, text});
    }
    void onDebugText(const std::string& line) override { push({Event::Debug, {}, 0, line}); }
    void onConnectionLost() override { push({Event::Lost}); }

    // The next event, or nothing once the deadline has passed.
    std::optional<Event> pop(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting, so an event already queued is returned even
        // after the deadline has passed; nothing comes back only when the queue is still empty at
        // the deadline.
        if (!changed_.wait_until(lock, deadline, [this] { return !events_.empty(); })) {
            return std::nullopt;
        }
        Event e = std::move(events_.front());
        events_.pop_front();
        return e;
    }

private:
    void push(Event e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        // Notifies after the lock is released, so the main thread it wakes does not block straight
        // away on the mutex held by the session's thread.
        changed_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> events_;
};

// Turns terminal echo off for as long as it lives.
class EchoOff {
public:
    EchoOff() {
        // If stdin's attributes cannot be read or set, active_ stays false and the destructor
        // leaves the terminal alone; TCSAFLUSH also throws away input typed before the change.
        if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
    }

private:
    termios saved_{};
    bool active_ = false;
};

// One line from stdin; typed without echo when stdin is a terminal. An empty
// input is the empty password, the appliance's default.
std::string readPassword() {
    std::string line;
    // Only a terminal gets the prompt, written to stderr so that stdout stays free for the report.
    if (::isatty(STDIN_FILENO)) {
        std::cerr << "Enter the password (Default - <blank>): " << std::flush;
        // Scoped to this branch so that echo comes back as soon as the line has been read.
        EchoOff quiet;
        std::getline(std::cin, line);
        std::cerr << '\n';
    } else {
        std::getline(std::cin, line);
    }
    // Drops a carriage return left by CRLF input.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

void printReport(const SettingsReport& r, bool json) {
    using base::formatIpv4;
    // Writes a single object; nlohmann's default object orders its keys alphabetically, not in the
    // order listed.
    if (json) {
        nlohmann::json addresses = nlohmann::json::array();
        for (std::uint32_t a : r.broadcastAddresses) {
            addresses.push_back(formatIpv4(a));
        }
        const nlohmann::json out = {
            {"debug", r.debug == 1},
            {"syslogServer", formatIpv4(r.syslogServer)},
            {"broadcastInterval", r.broadcastInterval},
            {"serialNumber", r.serialNumber},
            {"broadcastAddresses", addresses},
        };
        std::cout << dumpJson(out) << std::endl;
        return;
    }
    // The syslog line shows on whenever the server address is nonzero.
    std::cout << "Enable Debug: " << (r.debug == 1 ? "on" : "off") << '\n'
              << "Enable syslog: " << (r.syslogServer != 0 ? "on" : "off") << '\n'
              << "Syslog Server: " << formatIpv4(r.syslogServer) << '\n'
              << "Broadcast Frequency (secs): " << r.broadcastInterval << '\n'
              << "Serial: " << r.serialNumber << '\n'
              << "Broadcast Addresses:";
    for (std::uint32_t a : r.broadcastAddresses) {
        std::cout << ' ' << formatIpv4(a);
    }
    std::cout << std::endl;
}

void printStatus(const Event& e, bool json) {
    if (json) {
        const nlohmann::json out =
            e.kind == Event::Time ? nlohmann::json{{"time", jsonText(e.text)}, {"kind", e.timeKind}}
                                  : nlohmann::json{{"debug", jsonText(e.text)}};
        std::cout << dumpJson(out) << std::endl;
        return;
    }
    if (e.kind == Event::Debug) {
        std::string line = plainLines(e.text);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();  // the line's own end; endl gives the platform's
        }
        std::cout << line << std::endl;
    } else if (e.timeKind == 1) {
        std::cout << "Last Contact: " << plainField(e.text) << std::endl;
    } else {
        std::cout << "Current Time: " << plainField(e.text) << std::endl;
    }
}

int fail(const char* text, int code) {
    std::cerr << text << std::endl;
    return code;
}

// Returns the process exit code; each failure path prints its message to stderr through fail.
int runShow(const ShowOptions& options) {
    std::string password = readPassword();
    EventQueue events;
    // Declared after events, so the session is destroyed first, while the queue it pushes into
    // still exists.
    protocol::ConfigSession session(events);
    session.setPassword(password);
    ::explicit_bzero(password.data(), password.size());

    // Both failures exit with ExitCannotConnect; only the final period tells a failed name
    // resolution from a failed connect.
    switch (session.connectSession(options.address)) {
        case protocol::ConnectResult::ResolveFailed:
            return fail("Unable to connect to server", ExitCannotConnect);
        case protocol::ConnectResult::ConnectFailed:
            return fail("Unable to connect to server.", ExitCannotConnect);
        case protocol::ConnectResult::Connected:
            break;
    }
    session.clearPassword();

    // The session's own watcher bounds the login; the report gets as long again.
    const auto reportDeadline = Clock::now() + 2 * protocol::SessionOptions{}.loginTimeout;
    std::vector<Event> early;  // status that came before the report
    bool reported = false;
    // Refusal, timeout or a lost connection ends the command with its own exit code; Accepted only
    // lets the wait go on.
    while (!reported) {
        auto e = events.pop(reportDeadline);
        if (!e) {
            return fail("Connection timed out.", ExitTimedOut);
        }
        switch (e->kind) {
            case Event::Accepted:
                break;
            case Event::Refused:
                return fail("Incorrect password", ExitIncorrectPassword);
            case Event::TimedOut:
                return fail("Connection timed out.", ExitTimedOut);
            case Event::Lost:
                return fail("Connection lost.", ExitCannotConnect);
            case Event::Report:
                printReport(e->report, options.json);
                reported = true;
                break;
            case Event::Time:
            case Event::Debug:
                // Held back so that no status line reaches stdout ahead of the report.
                early.push_back(std::move(*e));
                break;
        }
    }
    // Without --watch, any status that arrived early is thrown away.
    if (options.watchSeconds == 0) {
        return ExitOk;
    }
    for (const Event& e : early) {
        printStatus(e, options.json);
    }
    const auto watchEnd = Clock::now() + std::chrono::seconds(options.watchSeconds);
    // Runs until a pop finds the queue empty at watchEnd; Accepted, Refused, TimedOut and Report
    // events that arrive now are ignored.
    while (auto e = events.pop(watchEnd)) {
        if (e->kind == Event::Time || e->kind == Event::Debug) {
            printStatus(*e, options.json);
            // Each status line is flushed by endl, and with SIGPIPE ignored in main, a write to a
            // closed pipe leaves std::cout failed instead of ending the process.
            if (!std::cout) {
                return ExitFailure;  // the reader has gone away
            }
        } else if (e->kind == Event::Lost) {
            return fail("Connection lost.", ExitCannotConnect);
        }
    }
    return ExitOk;
}

}  // namespace

// CLI11 writes the parsed values into options' fields and the callback reads them after this
// function has returned, hence the shared_ptr; exitCode must outlive parsing.
void addShowCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<ShowOptions>();
    auto* cmd = app.add_subcommand("show",
                                   "Log in to an appliance's configuration and print its settings; "
                                   "the password is read from stdin");
    cmd->add_flag("--json", options->json, "print JSON: one object, then one object per line");
    cmd->add_option("--watch", options->watchSeconds,
                    "then print the appliance's time and debug lines for SECONDS")
        ->option_text("SECONDS");
    cmd->add_option("address", options->address, "IPv4 address of the appliance")
        ->required()
        ->option_text("ADDRESS");
    cmd->callback([options, &exitCode] { exitCode = runShow(*options); });
}

}  // namespace vkr::cli

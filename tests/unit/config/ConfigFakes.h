// Recording fakes for the Configuration workflow: a view, a shell and a
// connection, all writing into one shared event log so that a test can
// assert the order of everything the workflow did.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Ipv4.h"
#include "config/ConfigView.h"
#include "config/DebugLog.h"
#include "config/ShellPort.h"
#include "protocol/ConfigSession.h"

namespace vkr::config::fakes {

using EventLog = std::vector<std::string>;

inline std::string addressText(std::uint32_t networkOrder) {
    return base::formatIpv4(networkOrder);
}

// Keeps each control's text, check and enabled state in maps so a test can read back what the
// workflow set. Only showing and hiding the window go into the shared log, and the debug text
// field is held in a DebugLog rather than in the texts map.
class RecordingView : public ConfigView {
public:
    explicit RecordingView(EventLog& log) : log_(log) {}

    // Stored by subscribe so that a test can fire view events such as notifySave or
    // notifyDhcpClicked itself.
    ConfigViewListener* listener = nullptr;
    std::map<Control, std::string> texts;
    std::map<Control, bool> checks;
    std::map<Control, bool> enabled;
    bool visible = false;
    TimeLabel timeLabel = TimeLabel::currentTime;
    bool lastContactShown = false;
    DebugLog debug;

    void subscribe(ConfigViewListener* l) override { listener = l; }
    // The debug field reads from the DebugLog. Any other control that was never set reads as an
    // empty string.
    std::string text(Control c) const override {
        if (c == Control::debugTextField) {
            return debug.text();
        }
        auto it = texts.find(c);
        return it == texts.end() ? std::string() : it->second;
    }
    // Setting the debug field clears it and appends only non-empty text, so setting "" leaves it
    // empty rather than holding one blank line.
    void setText(Control c, const std::string& t) override {
        if (c == Control::debugTextField) {
            debug.clear();
            if (!t.empty()) {
                debug.append(t);
            }
            return;
        }
        texts[c] = t;
    }
    // A control never set counts as unchecked.
    bool isChecked(Control c) const override {
        auto it = checks.find(c);
        return it != checks.end() && it->second;
    }
    void setChecked(Control c, bool on) override { checks[c] = on; }
    void setEnabled(Control c, bool on) override { enabled[c] = on; }
    // Not part of ConfigView. A control the workflow never touched counts as enabled, so
    // field-enabled checks also pass when setEnabled was never called for that field.
    bool isEnabled(Control c) const {
        auto it = enabled.find(c);
        return it == enabled.end() || it->second;
    }
    void appendDebugLine(const std::string& line) override { debug.append(line); }
    // The size of each batch the workflow handed over.
    std::vector<std::size_t> debugBatches;
    // Records the size of the batch, then lets ConfigView's own appendDebugLines do the appending.
    void appendDebugLines(const std::vector<std::string>& lines) override {
        debugBatches.push_back(lines.size());
        ConfigView::appendDebugLines(lines);
    }
    // lastContactShown always mirrors whether the last label shown was lastContact.
    void showTimeLabel(TimeLabel label) override {
        timeLabel = label;
        lastContactShown = label == TimeLabel::lastContact;
    }
    void showWindow() override {
        visible = true;
        log_.push_back("view.show");
    }
    void hideWindow() override {
        visible = false;
        log_.push_back("view.hide");
    }

private:
    EventLog& log_;
};

// Runs posted work only when the test drains it. post() may come from the
// session's threads, so the queue is locked; the log is written on the
// test's thread only (by what the drained work does).
class FakeShell : public ShellPort {
public:
    explicit FakeShell(EventLog& log) : log_(log) {}

    // Whether runPasswordDialog is cancelled, and the text it "types" otherwise.
    bool cancelPassword = false;
    std::string typedPassword;
    // Starts enabled. showBusy and hideBusy also change it, as the tests expect the busy popup to
    // disable the main window.
    bool mainWindowEnabled = true;
    bool busy = false;
    struct Message {
        std::string text;
        std::string caption;
    };
    std::vector<Message> messages;

    // Logged as caption|message, for example "busy(Connecting to server|Connecting...)".
    void showBusy(const std::string& caption, const std::string& message) override {
        busy = true;
        mainWindowEnabled = false;
        log_.push_back("busy(" + caption + "|" + message + ")");
    }
    void hideBusy() override {
        busy = false;
        mainWindowEnabled = true;
        log_.push_back("hideBusy");
    }
    void setMainWindowEnabled(bool on) override {
        mainWindowEnabled = on;
        log_.push_back(on ? "main.enable" : "main.disable");
    }
    void focusMainWindow() override { log_.push_back("main.focus"); }
    // Logs before deciding, so a cancelled dialog still shows as "passwordDialog".
    std::optional<base::SecretString> runPasswordDialog() override {
        log_.push_back("passwordDialog");
        if (cancelPassword) {
            return std::nullopt;
        }
        return base::SecretString(typedPassword);
    }
    void showMessage(const std::string& text, const std::string& caption) override {
        messages.push_back({text, caption});
        log_.push_back("message(" + text + "|" + caption + ")");
    }
    // Not logged: only what the work does once drained reaches the log. notify_all wakes a
    // drainUntil that is waiting on another thread.
    void post(std::function<void()> f) override {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::chrono::milliseconds(0), std::move(f)});
        cv_.notify_all();
    }
    // The wait is logged when it is asked for. The delay itself is never waited out: the item runs
    // in queue order when it is drained.
    void postDelayed(std::chrono::milliseconds delay, std::function<void()> f) override {
        log_.push_back("wait(" + std::to_string(delay.count()) + ")");
        std::lock_guard lock(mutex_);
        queue_.push_back({delay, std::move(f)});
        cv_.notify_all();
    }

    // Runs everything queued, including what the work queues meanwhile.
    void drain() {
        // take returns an empty function once the queue is empty, which ends the loop. Work that
        // posts more work is picked up in the same loop.
        while (auto work = take()) {
            work();
        }
    }
    // Runs queued work as it arrives until done() holds or the time is up.
    bool drainUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // One deadline for the whole call, not for each item.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                // The predicate form returns false only when the deadline passes with the queue
                // still empty. The result is then whether done() holds at that point.
                if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
                    return done();
                }
                // The work is moved out under the lock but run after the lock is released. post
                // takes the same non-recursive mutex, so running work that posts again while
                // holding it would deadlock.
                work = std::move(queue_.front().work);
                queue_.pop_front();
            }
            work();
        }
        return true;
    }
    // Lets tests count how many posts a burst of callbacks produced.
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    struct Item {
        std::chrono::milliseconds delay;
        std::function<void()> work;
    };
    // An empty std::function means there is nothing queued.
    std::function<void()> take() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return {};
        }
        auto work = std::move(queue_.front().work);
        queue_.pop_front();
        return work;
    }

    EventLog& log_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
};

// Logs connecting, closing, clearing the password and every send into the shared log. A send
// counts as successful only while a session is connected and sendsSucceed holds.
class RecordingConnection : public protocol::ConfigConnection {
public:
    explicit RecordingConnection(EventLog& log) : log_(log) {}

    protocol::SessionListener* listener = nullptr;
    std::string sessionPassword;
    bool isConnected = false;
    // Chosen by the test. connectSession marks the session connected only for Connected.
    protocol::ConnectResult connectResult = protocol::ConnectResult::Connected;
    // When false, every send fails (no connection any more).
    bool sendsSucceed = true;

    void setListener(protocol::SessionListener* l) override { listener = l; }
    // Keeps at most the first 15 characters; substr leaves shorter text whole.
    void setPassword(std::string_view p) override {
        sessionPassword = std::string(p.substr(0, 15));
    }
    std::string password() const override { return sessionPassword; }
    void clearPassword() override {
        sessionPassword.clear();
        log_.push_back("clearPassword");
    }
    protocol::ConnectResult connectSession(const std::string& host) override {
        log_.push_back("connect(" + host + ")");
        isConnected = connectResult == protocol::ConnectResult::Connected;
        return connectResult;
    }
    void closeSession() override {
        isConnected = false;
        log_.push_back("close");
    }

    bool sendSetDebug(int flag) override { return sent("setDebug(" + std::to_string(flag) + ")"); }
    bool sendSetSyslogServer(std::uint32_t address) override {
        return sent("setSyslogServer(" + addressText(address) + ")");
    }
    bool sendSetBroadcastInterval(std::uint32_t seconds) override {
        return sent("setBroadcastInterval(" + std::to_string(seconds) + ")");
    }
    bool sendSetBroadcastAddresses(
        unsigned count,
        const std::array<std::uint32_t, protocol::kBroadcastAddressCount>& addresses) override {
        std::string text = "setBroadcastAddresses(" + std::to_string(count);
        unsigned copied = 0;
        for (auto a : addresses) {
            if (a != 0 && copied < count) {
                text += "," + addressText(a);
                ++copied;
            }
        }
        return sent(text + ")");
    }
    bool sendSetPassword(std::string_view text) override {
        return sent("setPassword(" + std::string(text) + ")");
    }
    bool sendCommit() override { return sent("commit"); }

private:
    // A failed send is still logged, with " FAILED" appended, so a test sees every attempt and its
    // outcome.
    bool sent(const std::string& what) {
        const bool ok = sendsSucceed && isConnected;
        log_.push_back("send." + what + (ok ? "" : " FAILED"));
        return ok;
    }

    EventLog& log_;
};

}  // namespace vkr::config::fakes

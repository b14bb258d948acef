// Carries the session's callbacks from its threads to the user-interface
// thread and hands them over there, in the order they were posted. The one
// place of the Configuration window's logic where threads meet.
//
// What it does against an appliance that floods:
// - A settings report and a time status wait coalesced: one post hands over
//   the latest report, the latest time text and the last label a time status
//   chose, however many arrived meanwhile.
// - The password status is handed over once per session.
// - Debug lines are never dropped while the session lives. Lines that arrive
//   while a hand-over is pending join it; once kMaxPendingDebugLines wait, the
//   session's thread waits for room, so the appliance is slowed down by its
//   connection instead of lines piling up without bound.
//
// Between sessions: release() drops what the session posted and still sends,
// and lets a session thread that waits for room go, so that the session can
// be joined; startSession() takes the next session's callbacks. What the
// mailbox posted does nothing if it runs after the mailbox is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/ConfigView.h"
#include "config/ShellPort.h"
#include "protocol/ConfigSession.h"

namespace vkr::config {

// Debug lines received but not yet handed over, at most.
inline constexpr std::size_t kMaxPendingDebugLines = 250;

// What arrived of the status stream since the last hand-over; any part may be absent.
struct SessionStatus {
    std::optional<protocol::SettingsReport> report;
    std::optional<TimeLabel> timeLabel;
    std::optional<std::string> timeText;
};

class SessionMailbox final : public protocol::SessionListener {
public:
    // What the mailbox hands over, on the user-interface thread.
    class Receiver {
    public:
        virtual ~Receiver() = default;
        virtual void onLoginAccepted() = 0;
        virtual void onLoginRefused() = 0;
        virtual void onConnectTimeout() = 0;
        virtual void onConnectionLost() = 0;
        virtual void onPasswordStatus(bool passwordSet) = 0;
        virtual void onStatus(const SessionStatus& status) = 0;
        // The lines that waited for one hand-over, in arrival order.
        virtual void onDebugLines(const std::vector<std::string>& lines) = 0;
    };

    // Posts through shell's post and postDelayed.
    SessionMailbox(ShellPort& shell, Receiver& receiver);
    // Only once no session thread can call it: the session is closed and joined.
    ~SessionMailbox() override = default;

    SessionMailbox(const SessionMailbox&) = delete;
    SessionMailbox& operator=(const SessionMailbox&) = delete;

    // On the user-interface thread. Call release() before closing the
    // session, startSession() once it has been closed.
    void release();
    void startSession();
    // Runs f on the user-interface thread once delay has passed, unless the
    // mailbox is gone by then.
    void postDelayed(std::chrono::milliseconds delay, std::function<void()> f);

    // protocol::SessionListener, on the session's threads.
    void onLoginAccepted() override;
    void onLoginRefused() override;
    void onConnectTimeout() override;
    void onSettingsReport(const protocol::SettingsReport& report) override;
    void onPasswordStatus(bool passwordSet) override;
    void onTimeStatus(std::uint8_t kind, const std::string& text) override;
    void onDebugText(const std::string& line) override;
    void onConnectionLost() override;

private:
    // Posts f for the current session, unless it has been released.
    void post(std::function<void()> f);
    // Posts f to run only while the mailbox lives and session generation is current.
    void postFor(unsigned generation, std::function<void()> f);
    void handOverStatus();
    void handOverDebugLines();

    ShellPort& shell_;
    Receiver& receiver_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable debugRoom_;
    // Counts releases: a post made for an earlier session is dropped.
    unsigned generation_ = 0;
    bool released_ = false;
    bool passwordStatusPosted_ = false;
    SessionStatus pendingStatus_;
    bool statusPosted_ = false;
    std::vector<std::string> pendingDebug_;
    bool debugPosted_ = false;

    // Posts hold it weakly, and do nothing once it is gone with the mailbox.
    const std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace vkr::config

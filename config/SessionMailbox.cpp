/*
 * Session threads lock mutex_, record or coalesce their data, and schedule at most one pending
 * hand-over per kind through postFor, which stamps the current generation_. On the user-interface
 * thread, the posted closure first checks that alive_ still exists and that the generation still
 * matches. handOverStatus and handOverDebugLines then take the pending data under the lock and
 * call the receiver outside it. release() bumps the generation and clears everything pending,
 * which drops hand-overs that are already queued. startSession() only reopens the mailbox to new
 * callbacks.
 */
#include "config/SessionMailbox.h"

#include <utility>

namespace vkr::config {

SessionMailbox::SessionMailbox(ShellPort& shell, Receiver& receiver)
    : shell_(shell), receiver_(receiver) {}

// --- the user-interface thread -------------------------------------------------

void SessionMailbox::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        // Closures that are already queued hold the old number, so they find a mismatch and return
        // without calling the receiver.
        ++generation_;
        // These flags are cleared so that the next session's first report, time status, password
        // status or debug line posts again.
        passwordStatusPosted_ = false;
        pendingStatus_ = {};
        statusPosted_ = false;
        pendingDebug_.clear();
        debugPosted_ = false;
    }
    // Wakes session threads blocked in onDebugText; their predicate is now true because released_
    // is set and the generation has changed.
    debugRoom_.notify_all();
}

void SessionMailbox::startSession() {
    std::lock_guard lock(mutex_);
    // The generation is left alone, since release already bumped it. Callbacks that arrive between
    // release() and this call are dropped.
    released_ = false;
}

// Only the mailbox's lifetime is checked here, not the session generation, so a delayed call
// survives release().
void SessionMailbox::postDelayed(std::chrono::milliseconds delay, std::function<void()> f) {
    shell_.postDelayed(delay, [alive = std::weak_ptr<const bool>(alive_), f = std::move(f)] {
        if (!alive.expired()) {
            f();
        }
    });
}

// f runs outside the lock, so the receiver may call release(), which locks the non-recursive
// mutex_, without deadlock.
void SessionMailbox::postFor(unsigned generation, std::function<void()> f) {
    shell_.post([this, alive = std::weak_ptr<const bool>(alive_), generation, f = std::move(f)] {
        if (alive.expired()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_) {
                return;
            }
        }
        f();
    });
}

void SessionMailbox::handOverStatus() {
    SessionStatus status;
    {
        std::lock_guard lock(mutex_);
        // Exchanging with an empty status means the next hand-over carries only the parts that
        // arrive after this one.
        status = std::exchange(pendingStatus_, {});
        statusPosted_ = false;
    }
    receiver_.onStatus(status);
}

void SessionMailbox::handOverDebugLines() {
    std::vector<std::string> batch;
    {
        std::lock_guard lock(mutex_);
        // Takes the whole batch and leaves an empty vector; the notify then lets threads blocked
        // at kMaxPendingDebugLines append again.
        batch.swap(pendingDebug_);
        debugPosted_ = false;
    }
    debugRoom_.notify_all();
    if (!batch.empty()) {
        receiver_.onDebugLines(batch);
    }
}

// --- the session's threads --------------------------------------------------------

void SessionMailbox::post(std::function<void()> f) {
    // The generation is read under the same lock as released_, so a post can never be stamped with
    // a session that has already been released.
    unsigned generation;
    {
        std::lock_guard lock(mutex_);
        if (released_) {
            return;
        }
        generation = generation_;
    }
    postFor(generation, std::move(f));
}

void SessionMailbox::onLoginAccepted() {
    post([this] { receiver_.onLoginAccepted(); });
}

void SessionMailbox::onLoginRefused() {
    post([this] { receiver_.onLoginRefused(); });
}

void SessionMailbox::onConnectTimeout() {
    post([this] { receiver_.onConnectTimeout(); });
}

void SessionMailbox::onConnectionLost() {
    post([this] { receiver_.onConnectionLost(); });
}

void SessionMailbox::onPasswordStatus(bool passwordSet) {
    unsigned generation;
    {
        std::lock_guard lock(mutex_);
        // The appliance says it once per login; a peer that repeats it gets
        // one message box per session, not one per frame.
        if (released_ || std::exchange(passwordStatusPosted_, true)) {
            return;
        }
        generation = generation_;
    }
    postFor(generation, [this, passwordSet] { receiver_.onPasswordStatus(passwordSet); });
}

void SessionMailbox::onSettingsReport(const protocol::SettingsReport& report) {
    unsigned generation;
    {
        std::lock_guard lock(mutex_);
        if (released_) {
            return;
        }
        // The latest report overwrites any earlier one. For example, three reports before the UI
        // thread runs give one post that hands over the third.
        pendingStatus_.report = report;
        // A hand-over is already queued and will pick up this report, so nothing more is posted.
        if (std::exchange(statusPosted_, true)) {
            return;
        }
        generation = generation_;
    }
    postFor(generation, [this] { handOverStatus(); });
}

void SessionMailbox::onTimeStatus(std::uint8_t kind, const std::string& text) {
    unsigned generation;
    {
        std::lock_guard lock(mutex_);
        if (released_) {
            return;
        }
        // A kind that names neither label leaves the one shown before.
        if (kind == static_cast<std::uint8_t>(protocol::TimeKind::Current)) {
            pendingStatus_.timeLabel = TimeLabel::currentTime;
        } else if (kind == static_cast<std::uint8_t>(protocol::TimeKind::LastContact)) {
            pendingStatus_.timeLabel = TimeLabel::lastContact;
        }
        // The text is replaced even when the kind matched no label.
        pendingStatus_.timeText = text;
        if (std::exchange(statusPosted_, true)) {
            return;
        }
        generation = generation_;
    }
    postFor(generation, [this] { handOverStatus(); });
}

void SessionMailbox::onDebugText(const std::string& line) {
    std::unique_lock lock(mutex_);
    const unsigned generation = generation_;
    // Blocks this session thread while 250 lines wait, until handOverDebugLines empties the batch
    // or the session is released.
    debugRoom_.wait(lock, [&] {
        return pendingDebug_.size() < kMaxPendingDebugLines || released_ ||
               generation != generation_;
    });
    if (released_ || generation != generation_) {
        return;  // the session is being closed; its lines go with it
    }
    pendingDebug_.push_back(line);
    if (std::exchange(debugPosted_, true)) {
        return;
    }
    // The lock is dropped before calling the shell, so the shell's post is never made while mutex_
    // is held.
    lock.unlock();
    postFor(generation, [this] { handOverDebugLines(); });
}

}  // namespace vkr::config

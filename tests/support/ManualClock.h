// A clock for the session's login watcher that moves only when the test moves
// it, so that a test proves "no time-out came" or "the time-out came" without
// waiting for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "protocol/ConfigSession.h"

namespace vkr::test {

class ManualClock final : public protocol::WatchClock {
public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // The watcher's wait. advance() cannot notify the watcher's condition
    // variable without a race, so a waiter looks at the clock every millisecond.
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   time_point) override {
        std::uint64_t step;
        {
            std::lock_guard own(mutex_);
            step = step_;
            ++waiting_[step];
        }
        changed.wait_for(lock, std::chrono::milliseconds(1));
        {
            std::lock_guard own(mutex_);
            if (--waiting_[step] == 0) {
                waiting_.erase(step);
            }
        }
        woken_.notify_all();
    }

    // Moves the clock on by d. Returns once every watcher that was waiting has
    // woken and is about to look at the new time (holding its own lock), so
    // whatever it decides is decided before anyone else can change its state.
    void advance(std::chrono::steady_clock::duration d) {
        std::unique_lock lock(mutex_);
        now_ += d;
        const std::uint64_t before = step_++;
        woken_.wait(lock, [&] { return waiting_.empty() || waiting_.begin()->first > before; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    time_point now_{std::chrono::hours(1)};
    // Waiters by the step of the clock at which they began to wait.
    std::uint64_t step_ = 0;
    std::map<std::uint64_t, int> waiting_;
};

}  // namespace vkr::test

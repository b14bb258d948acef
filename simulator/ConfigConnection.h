// One client connection of the configuration protocol (TCP 40945), as the
// appliance serves it: the challenge and login, the settings report, the set
// commands and Commit, and once logged in the time and debug streams on their
// own timers. The configuration server runs one on a thread per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>

#include "protocol/Messages.h"
#include "simulator/Appliance.h"
#include "simulator/ConfigServer.h"

namespace vkr::sim {

class ConfigConnection {
public:
    using Clock = std::chrono::steady_clock;

    // fd stays the caller's; run() shuts it down when it ends. started is
    // when the appliance came up (the debug lines tell the uptime).
    ConfigConnection(int fd, Appliance& appliance, const ConfigServerOptions& options,
                     Clock::time_point started, const std::atomic<bool>& stopping);

    // Serves the connection until the client leaves, a send fails or
    // stopping is set.
    void run();

private:
    enum class Read { Handled, Interrupted, Ended };

    int pollTimeout(bool flood, Clock::time_point now);
    Read receive();
    // False once the connection is to end.
    bool handleFrames(std::span<const std::uint8_t> bytes);
    bool stream(bool flood, bool writable);
    void handleWhatArrivedBeforeTheClose();

    bool handle(const protocol::ClientMessage& message);
    bool sendChallenge();
    bool login(const std::string& digestText);
    bool checkDigest(const std::string& digestText, const std::string& challenge);
    bool sendSettings();
    void apply(const protocol::SetSyslogServerMessage& m);
    void apply(const protocol::SetBroadcastIntervalMessage& m);
    void apply(const protocol::SetBroadcastAddressesMessage& m);
    void apply(const protocol::SetDebugMessage& m);
    void apply(const protocol::SetPasswordMessage& m);
    void apply(const protocol::CommitMessage& m);
    template <typename Other>
    void apply(const Other&) {}

    bool sendFrame(const protocol::Bytes& frame);
    bool sendTime();
    bool sendDebugLine();
    bool debugStreaming();

    int fd_;
    Appliance& appliance_;
    const ConfigServerOptions& options_;
    Clock::time_point started_;
    const std::atomic<bool>& stopping_;
    std::mt19937 random_;
    protocol::FrameAssembler assembler_;
    std::optional<std::string> challenge_;
    bool loggedIn_ = false;
    std::uint64_t debugSequence_ = 0;
    Clock::time_point nextTime_{};
    Clock::time_point nextDebug_{};
};

}  // namespace vkr::sim

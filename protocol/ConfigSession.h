// The one configuration connection to an appliance: connect, login by
// challenge and MD5, receive thread, login watcher, set commands, teardown.
//
// The session reaches the user interface only through SessionListener. Its
// callbacks run on the session's own threads (receive thread, watcher), one
// at a time and in the order the appliance's frames arrived; a user interface
// posts them on to its own thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "protocol/Messages.h"

namespace vkr::protocol {

class SessionListener {
public:
    virtual ~SessionListener() = default;

    // The appliance accepted the login; the SettingsRequest goes out right after.
    virtual void onLoginAccepted() = 0;
    // The appliance refused the login ("Incorrect password").
    virtual void onLoginRefused() = 0;
    // No LoginResult within the login time-out ("Connection timed out.").
    // The session has already been closed when this is called.
    virtual void onConnectTimeout() = 0;
    virtual void onSettingsReport(const SettingsReport& report) = 0;
    virtual void onPasswordStatus(bool passwordSet) = 0;
    virtual void onTimeStatus(std::uint8_t kind, const std::string& text) = 0;
    virtual void onDebugText(const std::string& line) = 0;
    // The appliance closed the connection or it failed, after a successful
    // connect. Not called for a closeSession() of our own. When this happens
    // before the LoginResult, onConnectTimeout still follows at the login
    // time-out (unless the session is closed first), so the login always ends
    // in accepted, refused or timed out. The session stays open (connected()
    // gives false, sends fail) until the next closeSession or connectSession.
    virtual void onConnectionLost() {}
};

enum class ConnectResult {
    Connected,
    ResolveFailed,  // "Unable to connect to server" / "Error"
    ConnectFailed,  // no address accepted the connection
};

// The time the login watcher goes by: the steady clock, unless a test puts in
// a clock that it moves by hand.
class WatchClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~WatchClock() = default;
    virtual time_point now() const = 0;
    // Waits on changed, as condition_variable::wait_until does with lock
    // held, until it is notified or now() may have reached deadline. It may
    // return early; the caller looks again.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                           time_point deadline) = 0;
};

struct SessionOptions {
    std::uint16_t port = kPort;
    std::chrono::milliseconds loginTimeout{5000};
    // Bound on the TCP connect itself, so an unreachable address cannot hang the caller.
    std::chrono::milliseconds connectTimeout{5000};
    // What the login time-out is measured by; null: the steady clock. It
    // must outlive the session.
    WatchClock* clock = nullptr;
};

// The configuration connection as the Configuration window's logic uses it.
// ConfigSession is the real one; tests put a recording fake in its place.
class ConfigConnection {
public:
    virtual ~ConfigConnection() = default;

    // Where the callbacks go from now on; null: nowhere. Callbacks already
    // under way may still reach the old listener until the session is closed.
    virtual void setListener(SessionListener* listener) = 0;

    // The operator's appliance password, at most 15 characters (longer text is cut).
    virtual void setPassword(std::string_view password) = 0;
    virtual std::string password() const = 0;
    // Wipes the password (all 16 bytes zero).
    virtual void clearPassword() = 0;

    virtual ConnectResult connectSession(const std::string& host) = 0;
    virtual void closeSession() = 0;

    // Set commands. Each sends its frame whole and gives true when every byte
    // went out; false (and nothing sent) when no connection is open.
    virtual bool sendSetDebug(int flag) = 0;
    virtual bool sendSetSyslogServer(std::uint32_t address) = 0;
    virtual bool sendSetBroadcastInterval(std::uint32_t seconds) = 0;
    virtual bool sendSetBroadcastAddresses(
        unsigned count, const std::array<std::uint32_t, kBroadcastAddressCount>& addresses) = 0;
    virtual bool sendSetPassword(std::string_view text) = 0;
    virtual bool sendCommit() = 0;
};

class ConfigSession final : public ConfigConnection {
public:
    // A session without a listener until setListener.
    explicit ConfigSession(SessionOptions options = {});
    explicit ConfigSession(SessionListener& listener, SessionOptions options = {});
    ~ConfigSession() override;  // closes the session and joins its threads

    ConfigSession(const ConfigSession&) = delete;
    ConfigSession& operator=(const ConfigSession&) = delete;

    void setListener(SessionListener* listener) override;

    void setPassword(std::string_view password) override;
    std::string password() const override;
    void clearPassword() override;

    // Connects to host (dotted quad) on the session's port, sends the
    // ChallengeRequest and starts the receive thread and the login watcher.
    // A session that is open is closed first. Call it from outside the
    // listener callbacks, like the destructor.
    ConnectResult connectSession(const std::string& host) override;
    // Stops the watcher, closes the socket and joins the receive thread; once
    // it returns, no callback of the old connection runs or follows. Also safe
    // from inside a listener callback: the connection is shut down at once and
    // its threads are joined by the next closeSession/connectSession made from
    // outside the callbacks (or the destructor).
    void closeSession() override;
    // Gives false while no connection is open, and once the appliance dropped it.
    bool connected() const;

    bool sendSetDebug(int flag) override;
    bool sendSetSyslogServer(std::uint32_t address) override;
    bool sendSetBroadcastInterval(std::uint32_t seconds) override;
    bool sendSetBroadcastAddresses(
        unsigned count,
        const std::array<std::uint32_t, kBroadcastAddressCount>& addresses) override;
    bool sendSetPassword(std::string_view text) override;
    bool sendCommit() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vkr::protocol

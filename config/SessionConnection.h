// ConfigConnection over the real protocol session.
#pragma once

#include <atomic>

#include "config/ConfigConnection.h"

namespace vkr::config {

// Inherits SessionListener privately, so only session_, which receives *this, can call the relay
// methods.
class SessionConnection : public ConfigConnection, private protocol::SessionListener {
public:
    // session_ is built with this object as its listener and with the given options.
    explicit SessionConnection(protocol::SessionOptions options = {});
    ~SessionConnection() override;

    // May be called at any time; passing nullptr makes the relays drop every callback until a
    // listener is set again.
    void setListener(protocol::SessionListener* listener) override { listener_ = listener; }

    void setPassword(std::string_view password) override { session_.setPassword(password); }
    std::string password() const override { return session_.password(); }
    void clearPassword() override { session_.clearPassword(); }

    // Every method from here on forwards straight to session_ and returns its result unchanged.
    protocol::ConnectResult connectSession(const std::string& host) override {
        return session_.connectSession(host);
    }
    void closeSession() override { session_.closeSession(); }
    bool connected() const override { return session_.connected(); }

    bool sendSetDebug(int flag) override { return session_.sendSetDebug(flag); }
    bool sendSetSyslogServer(std::uint32_t address) override {
        return session_.sendSetSyslogServer(address);
    }
    bool sendSetBroadcastInterval(std::uint32_t seconds) override {
        return session_.sendSetBroadcastInterval(seconds);
    }
    bool sendSetBroadcastAddresses(
        unsigned count,
        const std::array<std::uint32_t, protocol::kBroadcastAddressCount>& addresses) override {
        return session_.sendSetBroadcastAddresses(count, addresses);
    }
    bool sendSetPassword(std::string_view text) override { return session_.sendSetPassword(text); }
    bool sendCommit() override { return session_.sendCommit(); }

private:
    // Relays the session's callbacks to whoever listens now.
    void onLoginAccepted() override;
    void onLoginRefused() override;
    void onConnectTimeout() override;
    void onSettingsReport(const protocol::SettingsReport& report) override;
    void onPasswordStatus(bool passwordSet) override;
    void onTimeStatus(std::uint8_t kind, const std::string& text) override;
    void onDebugText(const std::string& line) override;
    void onConnectionLost() override;

    // Starts null, so callbacks that arrive before setListener are dropped.
    std::atomic<protocol::SessionListener*> listener_{nullptr};
    // Declared after listener_, so listener_ is initialized before session_ is constructed with
    // *this and can start calling back.
    protocol::ConfigSession session_;  // last: its threads use listener_
};

}  // namespace vkr::config

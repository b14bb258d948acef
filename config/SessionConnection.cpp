/*
 * Relays every session callback to whichever listener is registered at that moment, and drops the
 * callback when none is. listener_ is atomic, so setListener can swap it on one thread while the
 * session's threads call in. Each relay loads the pointer once and calls that listener. The
 * destructor closes the session while every member still exists.
 */
#include "config/SessionConnection.h"

namespace vkr::config {

SessionConnection::SessionConnection(protocol::SessionOptions options) : session_(*this, options) {}

// Closing in the destructor body stops the session before any member is destroyed, while this
// object can still receive its callbacks.
SessionConnection::~SessionConnection() {
    session_.closeSession();
}

void SessionConnection::onLoginAccepted() {
    // The pointer is loaded once, so a concurrent setListener affects only later callbacks, and a
    // null pointer silences this one.
    if (auto* l = listener_.load()) {
        l->onLoginAccepted();
    }
}

void SessionConnection::onLoginRefused() {
    if (auto* l = listener_.load()) {
        l->onLoginRefused();
    }
}

void SessionConnection::onConnectTimeout() {
    if (auto* l = listener_.load()) {
        l->onConnectTimeout();
    }
}

void SessionConnection::onSettingsReport(const protocol::SettingsReport& report) {
    if (auto* l = listener_.load()) {
        l->onSettingsReport(report);
    }
}

void SessionConnection::onPasswordStatus(bool passwordSet) {
    if (auto* l = listener_.load()) {
        l->onPasswordStatus(passwordSet);
    }
}

void SessionConnection::onTimeStatus(std::uint8_t kind, const std::string& text) {
    if (auto* l = listener_.load()) {
        l->onTimeStatus(kind, text);
    }
}

void SessionConnection::onDebugText(const std::string& line) {
    if (auto* l = listener_.load()) {
        l->onDebugText(line);
    }
}

void SessionConnection::onConnectionLost() {
    if (auto* l = listener_.load()) {
        l->onConnectionLost();
    }
}

}  // namespace vkr::config

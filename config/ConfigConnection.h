// The appliance connection as the Configuration workflow uses it: the
// session's password, connect and teardown, and the set commands. Production
// wraps a protocol::ConfigSession (SessionConnection); tests record calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/ConfigSession.h"

namespace vkr::config {

class ConfigConnection {
public:
    virtual ~ConfigConnection() = default;

    // Where the session's callbacks go (from the session's own threads).
    virtual void setListener(protocol::SessionListener* listener) = 0;

    virtual void setPassword(std::string_view password) = 0;
    virtual std::string password() const = 0;
    virtual void clearPassword() = 0;

    virtual protocol::ConnectResult connectSession(const std::string& host) = 0;
    virtual void closeSession() = 0;
    virtual bool connected() const = 0;

    // Each gives true when the whole frame went out.
    virtual bool sendSetDebug(int flag) = 0;
    virtual bool sendSetSyslogServer(std::uint32_t address) = 0;
    virtual bool sendSetBroadcastInterval(std::uint32_t seconds) = 0;
    virtual bool sendSetBroadcastAddresses(
        unsigned count,
        const std::array<std::uint32_t, protocol::kBroadcastAddressCount>& addresses) = 0;
    virtual bool sendSetPassword(std::string_view text) = 0;
    virtual bool sendCommit() = 0;
};

}  // namespace vkr::config

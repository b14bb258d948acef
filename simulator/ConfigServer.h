// The appliance side of the configuration protocol (TCP 40945): one listening
// socket per appliance, at the appliance's address, and one thread per
// client connection. A connection streams its status on its own timers, so a
// slow or vanished client holds up nobody else.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator/Appliance.h"

namespace vkr::sim {

struct ConfigServerOptions {
    std::uint16_t port = 40945;
    // How often a DebugText line goes out while the committed debug switch is on.
    std::chrono::milliseconds debugInterval{500};
    std::chrono::milliseconds timeInterval{1000};
    // Pause between the bytes of a frame under the dribble fault.
    std::chrono::milliseconds dribblePause{2};
};

class ConfigServer {
public:
    ConfigServer(std::vector<Appliance*> appliances, ConfigServerOptions options = {});
    ~ConfigServer();

    ConfigServer(const ConfigServer&) = delete;
    ConfigServer& operator=(const ConfigServer&) = delete;

    // Binds a listening socket for every appliance; false with a reason when
    // one cannot be bound (nothing is left running then).
    bool start(std::string& error);
    // Closes every socket and joins every thread. Safe to call twice.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vkr::sim

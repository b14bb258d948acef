// The command line of vkr7200-sim, as given: what it means for the
// appliances is Fleet's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Frame.h"

namespace vkr::sim {

struct Options {
    std::vector<std::string> addresses;
    unsigned fleet = 0;
    std::string password;
    std::string hostname = "vkr7200";
    std::uint32_t serial = 72000001;
    std::uint32_t version = 300;
    bool debug = false;
    bool dhcp = false;
    bool openManagement = false;
    std::string netmask = "255.255.255.0";
    std::string gateway = "0.0.0.0";
    std::string mac;
    std::vector<std::string> faults;
    std::string stateFile;
    std::uint16_t port = protocol::kPort;
    unsigned debugIntervalMs = 500;
};

// Reads the command line into options. The exit code when the program ends
// here (--help, or a line it cannot take, with the reason printed); nothing
// when it goes on.
std::optional<int> parseCommandLine(int argc, char** argv, Options& options);

}  // namespace vkr::sim

// What vkrctl's search and upgrade share: the search as the device list runs
// it, with failures going to standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceTable.h"
#include "devices/MessageSink.h"

namespace vkr::cli {

// "Error: dsc_GetName() fail. (Timeout)" on standard error.
class StderrMessageSink : public devices::MessageSink {
public:
    void showMessage(const std::string& text, const std::string& caption) override;
};

// A dotted-quad unicast address in network order. Nothing for a text that
// is not four numbers 0-255 (inet_addr would make a short form another host
// and bad text all ones, a broadcast), for
// 255.255.255.255, 0.0.0.0 and multicast addresses: a search at one address
// never reaches more than one host.
std::optional<std::uint32_t> parseUnicastAddress(const std::string& text);

struct SearchOutcome {
    std::int32_t status = 0;
    std::vector<devices::DeviceRecord*> records;  // in row order
};

// clear, enumerate, then the details of every record found.
SearchOutcome searchDevices(devices::DeviceTable& table, std::uint32_t target,
                            devices::MessageSink& sink);

}  // namespace vkr::cli

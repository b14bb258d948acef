/*
 * Parses the broadcast interval as decimal digits only, failing as soon as the value passes 65535,
 * so it never overflows.
 */
#include "config/AddressText.h"

namespace vkr::config {

std::optional<std::uint32_t> parseInterval(const std::string& text) {
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace vkr::config

#include "config/AddressText.h"

#include <cstring>

namespace vkr::config {

std::optional<std::uint32_t> parseDottedQuad(const std::string& text) {
    std::uint8_t bytes[4] = {};
    std::size_t part = 0;
    std::size_t digits = 0;
    unsigned value = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '.';
        if (c >= '0' && c <= '9') {
            if (++digits > 3) {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        } else if (c == '.') {
            if (digits == 0 || value > 255 || part == 4) {
                return std::nullopt;
            }
            bytes[part++] = static_cast<std::uint8_t>(value);
            digits = 0;
            value = 0;
        } else {
            return std::nullopt;
        }
    }
    if (part != 4) {
        return std::nullopt;
    }
    std::uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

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

/*
 * Converts between dotted-quad text and network-order addresses by filling a four-byte array in
 * text order and copying it to or from the 32-bit value, and classifies host addresses by their
 * bits.
 */
#include "base/Ipv4.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace vkr::base {

std::optional<std::uint32_t> parseIpv4(std::string_view text) {
    std::uint8_t bytes[4] = {};
    std::size_t part = 0;
    std::size_t digits = 0;
    unsigned value = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '.';
        if (c >= '0' && c <= '9') {
            // The three-digit cap keeps value below 1000, so it cannot overflow before the 255
            // check.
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

std::string formatIpv4(std::uint32_t networkOrder) {
    std::uint8_t b[4];
    std::memcpy(b, &networkOrder, sizeof b);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

bool isUnicastHost(std::uint32_t networkOrder) {
    const std::uint32_t host = ntohl(networkOrder);
    const bool multicast = (host >> 28) == 0xE;
    return host != 0 && host != 0xFFFFFFFFu && !multicast;
}

}  // namespace vkr::base

// IPv4 addresses as text. Addresses are 32-bit values in network byte order
// (the first number in the lowest-addressed byte), as they travel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vkr::base {

// Exactly four decimal numbers 0-255 of one to three digits, separated by
// single dots, and nothing else: no short forms, octal or hexadecimal parts,
// empty parts, signs or spaces. "255.255.255.255" is an address like any.
std::optional<std::uint32_t> parseIpv4(std::string_view text);

// "a.b.c.d".
std::string formatIpv4(std::uint32_t networkOrder);

// An address one host can have: not 0.0.0.0, not all ones, not multicast.
bool isUnicastHost(std::uint32_t networkOrder);

}  // namespace vkr::base

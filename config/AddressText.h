// Reading the operator's texts at Save: addresses and the broadcast interval.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vkr::config {

// A dotted quad of four decimal numbers 0..255 as a network-order address,
// the value inet_addr gives for it. Nothing for any other text (inet_addr's
// short, hexadecimal and octal forms included: an address field never
// produces them, and 255.255.255.255 stays distinguishable from an error).
std::optional<std::uint32_t> parseDottedQuad(const std::string& text);

// The broadcast interval: decimal digits only, empty reads as 0, at most 65535.
std::optional<std::uint32_t> parseInterval(const std::string& text);

}  // namespace vkr::config

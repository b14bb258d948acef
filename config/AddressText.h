// Reading the operator's texts at Save: the broadcast interval. (Addresses
// are read by base::parseIpv4.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vkr::config {

// The broadcast interval: decimal digits only, empty reads as 0, at most 65535.
std::optional<std::uint32_t> parseInterval(const std::string& text);

}  // namespace vkr::config

#pragma once

#include <cstdint>
#include <string>

namespace vkr::devices {

// The words shown for a vendor-library status: -1 "Fail", -2 "Timeout",
// -3 "Socket error", -5 "Bad parameter", -11 "Failed to allocate memory",
// -12 "Not logged in", anything else "Unknown".
const char* statusText(std::int32_t status);

}  // namespace vkr::devices

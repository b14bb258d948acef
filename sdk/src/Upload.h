// dsc_UpgradeAPKernel's work: check the image file, open the upload with a
// management request, stream the file over TCP and wait for the verdict.
#pragma once

#include <cstdint>

#include "sdk/src/Library.h"

namespace vkr::sdk {

std::int32_t upgrade(const DeviceView& device, const char* path);

}  // namespace vkr::sdk

/*
 * Maps a vendor-library status code to the short text shown to the operator. Any code without a
 * case of its own gives "Unknown". The strings are literals, so the returned pointer stays valid
 * for the life of the program.
 */
#include "devices/StatusText.h"

#include "vuza_sdk.h"

namespace vkr::devices {

const char* statusText(std::int32_t status) {
    switch (status) {
        case DSC_E_FAIL:
            return "Fail";
        case DSC_E_TIMEOUT:
            return "Timeout";
        case DSC_E_SOCKET:
            return "Socket error";
        case DSC_E_BAD_PARAM:
            return "Bad parameter";
        case DSC_E_NO_MEMORY:
            return "Failed to allocate memory";
        case DSC_E_NOT_LOGGED_IN:
            return "Not logged in";
        default:
            return "Unknown";
    }
}

}  // namespace vkr::devices

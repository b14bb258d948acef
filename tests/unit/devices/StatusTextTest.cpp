/*
 * Checks that statusText gives a fixed English text for each named library error status, and
 * "Unknown" for anything else, including DSC_OK, 0 and extreme values.
 */
#include "devices/StatusText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "vuza_sdk.h"

namespace vkr::devices {
namespace {

TEST(StatusText, NamesEveryLibraryStatusAndCallsTheRestUnknown) {
    const std::pair<std::int32_t, std::string> cases[] = {
        {DSC_E_FAIL, "Fail"},
        {DSC_E_TIMEOUT, "Timeout"},
        {DSC_E_SOCKET, "Socket error"},
        {DSC_E_BAD_PARAM, "Bad parameter"},
        {DSC_E_NO_MEMORY, "Failed to allocate memory"},
        {DSC_E_NOT_LOGGED_IN, "Not logged in"},
        {-4, "Unknown"},
        {0, "Unknown"},
        {DSC_OK, "Unknown"},
        {INT32_MIN, "Unknown"},
    };
    for (const auto& [status, text] : cases) {
        // The status is streamed on failure so the failing case can be identified.
        EXPECT_EQ(statusText(status), text) << "status " << status;
    }
}

}  // namespace
}  // namespace vkr::devices

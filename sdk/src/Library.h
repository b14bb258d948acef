// The library's state: search options and the table of attached appliances,
// all behind one mutex. No lock is held while the network is waited on.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

#include "sdk/src/Transport.h"
#include "sdk/wire/Wire.h"
#include "vuza_sdk.h"

namespace vkr::sdk {

inline constexpr std::uint32_t kDefaultUpgradeTimeoutMs = 85000;

// An appliance's status as the caller sees it; a code this library does not
// know stands for a plain failure.
inline std::int32_t statusFromWire(std::int32_t status) {
    switch (status) {
        case wire::StatusOk:
        case wire::StatusFail:
        case wire::StatusBadParam:
        case wire::StatusNotLoggedIn:
            return status;
        default:
            return DSC_E_FAIL;
    }
}

struct Device {
    bool attached = false;
    std::uint64_t generation = 0;  // tells a re-attached slot from the one a call started with
    wire::Mac mac{};
    std::uint32_t address = 0;  // where requests go, network order
    std::uint32_t session = 0;  // login token, 0 = not logged in
    std::uint32_t upgradeTimeoutMs = kDefaultUpgradeTimeoutMs;
};

// What a call needs of a device, copied out under the lock.
struct DeviceView {
    int32_t handle;
    std::uint64_t generation;
    wire::Mac mac;
    std::uint32_t address;
    std::uint32_t session;
    std::uint32_t upgradeTimeoutMs;
    RetryOptions retry;
};

class Library {
public:
    static Library& instance();

    void setRetry(RetryOptions r);
    RetryOptions retry();
    std::uint32_t newId();

    // Lowest free slot, or nullopt when all are taken.
    std::optional<int32_t> attach(const wire::Mac& mac, std::uint32_t address);
    bool detach(int32_t handle);
    std::optional<DeviceView> view(int32_t handle);

    // Apply a change learnt from the appliance, if the slot still holds the same device.
    void setSession(const DeviceView& d, std::uint32_t session);
    void setAddress(const DeviceView& d, std::uint32_t address);
    bool setUpgradeTimeout(int32_t handle, std::uint32_t ms);

    std::uint16_t port() const { return wire::kPort; }

private:
    Library();
    Device* live(const DeviceView& d);

    std::mutex mutex_;
    RetryOptions retry_;
    std::array<Device, DSC_MAX_HANDLES> devices_{};
    std::uint64_t nextGeneration_ = 1;
    std::mt19937 rng_;
};

}  // namespace vkr::sdk

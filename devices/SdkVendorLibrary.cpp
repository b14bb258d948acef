/*
 * Implements VendorLibrary by passing each call straight to the matching dsc_ function of
 * libvuza_sdk and returning its status unchanged. enumSearch is the one method that does more. The
 * library's search callback takes no context argument, so the caller's std::function is parked in
 * a thread-local pointer, and the plain C function forwardSearchResult relays each result to it.
 * The class sits in an anonymous namespace, so makeSdkVendorLibrary is how other code gets an
 * instance.
 */
#include "devices/VendorLibrary.h"

namespace {

using SearchCallback = std::function<std::int32_t(const dsc_SearchResult*)>;

// dsc_EnumSearch's callback carries no context, and the library calls it
// only before dsc_EnumSearch returns, on the calling thread.
thread_local const SearchCallback* activeCallback = nullptr;

}  // namespace

extern "C" {
// Returns 0 for a result that arrives while no search is active on this thread; otherwise returns
// whatever the current enumSearch caller's callback returns.
static std::int32_t forwardSearchResult(const dsc_SearchResult* result) {
    return activeCallback != nullptr ? (*activeCallback)(result) : 0;
}
}

namespace vkr::devices {

namespace {

class SdkVendorLibrary final : public VendorLibrary {
public:
    std::int32_t setSearchOpt(std::uint32_t timeoutMs, std::uint32_t tries) override {
        return dsc_SetSearchOpt(timeoutMs, tries);
    }

    std::int32_t enumSearch(std::uint32_t target, const SearchCallback& onResult) override {
        // Saving the outer pointer and restoring it afterwards lets an enumSearch started from
        // inside a callback on the same thread nest without losing the outer callback.
        const SearchCallback* outer = activeCallback;
        activeCallback = &onResult;
        const std::int32_t status = dsc_EnumSearch(target, forwardSearchResult);
        // Restored before returning, so the pointer never outlives onResult, which is only
        // guaranteed to live for this call.
        activeCallback = outer;
        return status;
    }

    std::int32_t attach(const SearchResult* result, std::int32_t* handle) override {
        return dsc_Attach(result, handle);
    }
    std::int32_t detach(std::int32_t handle) override { return dsc_Detach(handle); }

    std::int32_t getIfConfig(std::int32_t handle, std::int32_t iface, std::uint32_t* out,
                             InterfaceConfig* config) override {
        return dsc_GetIfConfig(handle, iface, out, config);
    }
    std::int32_t getIPConfig(std::int32_t handle, std::int32_t which, std::int32_t* dhcp) override {
        return dsc_GetIPConfig(handle, which, dhcp);
    }
    std::int32_t getName(std::int32_t handle, char name[DSC_NAME_SIZE]) override {
        return dsc_GetName(handle, name);
    }
    std::int32_t getEnvironmentMode(std::int32_t handle, std::int32_t* mode) override {
        return dsc_GetEnvironmentMode(handle, mode);
    }
    std::int32_t getKernelInfo(std::int32_t handle, KernelInfo* info) override {
        return dsc_GetKernelInfo(handle, info);
    }

    std::int32_t setIPConfig(std::int32_t handle, std::int32_t iface, std::int32_t dhcp) override {
        return dsc_SetIPConfig(handle, iface, dhcp);
    }
    std::int32_t setIP(std::int32_t handle, std::int32_t iface, std::uint32_t address) override {
        return dsc_SetIP(handle, iface, address);
    }
    std::int32_t setNetmask(std::int32_t handle, std::int32_t iface,
                            std::uint32_t netmask) override {
        return dsc_SetNetmask(handle, iface, netmask);
    }
    std::int32_t setGateway(std::int32_t handle, std::int32_t iface,
                            std::uint32_t gateway) override {
        return dsc_SetGateway(handle, iface, gateway);
    }
    std::int32_t setName(std::int32_t handle, const char* name) override {
        return dsc_SetName(handle, name);
    }

    std::int32_t login(std::int32_t handle, const char* password) override {
        return dsc_Login(handle, password);
    }
    std::int32_t logout(std::int32_t handle) override { return dsc_Logout(handle); }
    std::int32_t setUpgradeTimeout(std::int32_t handle, std::uint32_t timeoutMs) override {
        return dsc_LibSetUpgTimeout(handle, timeoutMs);
    }
    std::int32_t upgradeKernel(std::int32_t handle, const char* path) override {
        return dsc_UpgradeAPKernel(handle, path);
    }
};

}  // namespace

// The caller owns the returned object; it is destroyed through VendorLibrary's virtual destructor.
std::unique_ptr<VendorLibrary> makeSdkVendorLibrary() {
    return std::make_unique<SdkVendorLibrary>();
}

}  // namespace vkr::devices

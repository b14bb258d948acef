// The vendor discovery and management library as the client uses it.
// Production forwards to libvuza_sdk (SdkVendorLibrary); tests script a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "vuza_sdk.h"

namespace vkr::devices {

using SearchResult = dsc_SearchResult;
using InterfaceConfig = dsc_InterfaceConfig;
using KernelInfo = dsc_KernelInfo;

// Abstract seam over the vendor library. Every method returns the library's int32 status, which
// statusText can turn into words, and hands its outputs back through pointer parameters.
class VendorLibrary {
public:
    // Virtual so that deleting through the std::unique_ptr<VendorLibrary> from
    // makeSdkVendorLibrary destroys the concrete class.
    virtual ~VendorLibrary() = default;

    virtual std::int32_t setSearchOpt(std::uint32_t timeoutMs, std::uint32_t tries) = 0;
    // Calls onResult for every appliance found, before it returns.
    virtual std::int32_t enumSearch(
        std::uint32_t target, const std::function<std::int32_t(const SearchResult*)>& onResult) = 0;
    // Writes a handle into *handle for an appliance reported by enumSearch; the calls below name
    // the appliance by such a handle until detach.
    virtual std::int32_t attach(const SearchResult* result, std::int32_t* handle) = 0;
    virtual std::int32_t detach(std::int32_t handle) = 0;

    virtual std::int32_t getIfConfig(std::int32_t handle, std::int32_t iface, std::uint32_t* out,
                                     InterfaceConfig* config) = 0;
    virtual std::int32_t getIPConfig(std::int32_t handle, std::int32_t which,
                                     std::int32_t* dhcp) = 0;
    // name must have room for DSC_NAME_SIZE chars; the array parameter decays to a pointer, so the
    // compiler does not check its size.
    virtual std::int32_t getName(std::int32_t handle, char name[DSC_NAME_SIZE]) = 0;
    virtual std::int32_t getEnvironmentMode(std::int32_t handle, std::int32_t* mode) = 0;
    virtual std::int32_t getKernelInfo(std::int32_t handle, KernelInfo* info) = 0;

    virtual std::int32_t setIPConfig(std::int32_t handle, std::int32_t iface,
                                     std::int32_t dhcp) = 0;
    virtual std::int32_t setIP(std::int32_t handle, std::int32_t iface, std::uint32_t address) = 0;
    virtual std::int32_t setNetmask(std::int32_t handle, std::int32_t iface,
                                    std::uint32_t netmask) = 0;
    virtual std::int32_t setGateway(std::int32_t handle, std::int32_t iface,
                                    std::uint32_t gateway) = 0;
    virtual std::int32_t setName(std::int32_t handle, const char* name) = 0;

    virtual std::int32_t login(std::int32_t handle, const char* password) = 0;
    virtual std::int32_t logout(std::int32_t handle) = 0;
    virtual std::int32_t setUpgradeTimeout(std::int32_t handle, std::uint32_t timeoutMs) = 0;
    virtual std::int32_t upgradeKernel(std::int32_t handle, const char* path) = 0;
};

// Forwards every call to libvuza_sdk.
std::unique_ptr<VendorLibrary> makeSdkVendorLibrary();

}  // namespace vkr::devices

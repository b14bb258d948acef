// The appliances found by the most recent search: one DeviceRecord per
// appliance, at the slot given by its vendor-library handle.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/MessageSink.h"
#include "devices/VendorLibrary.h"

namespace vkr::devices {

inline constexpr std::uint16_t kProductCode = 0xC119;
inline constexpr std::uint32_t kBroadcastTarget = 0xFFFFFFFFu;
inline constexpr std::size_t kSlotCount = 255;
inline constexpr std::size_t kHostnameSize = 41;
// The first bytes of a SearchResult a record keeps.
inline constexpr std::size_t kSearchResultPrefix = 28;
// From this firmware version on, an upgrade logs in with the empty password.
inline constexpr std::uint32_t kPasswordlessUpgradeVersion = 260;

class DeviceRecord {
public:
    DeviceRecord(VendorLibrary& library, std::int32_t handle, const SearchResult& result);

    std::int32_t handle() const { return handle_; }
    std::int32_t dhcpEnabled() const { return dhcpEnabled_; }
    std::int32_t environmentMode() const { return environmentMode_; }
    std::uint32_t serialNumber() const { return serialNumber_; }
    void setSerialNumber(std::uint32_t serial) { serialNumber_ = serial; }
    // NUL-terminated, at most 40 characters.
    std::string hostname() const;
    std::uint32_t softwareVersion() const;
    std::uint16_t productCode() const;
    std::array<std::uint8_t, 6> macAddress() const;
    const InterfaceConfig* interfaceConfig() const { return interfaceConfig_.get(); }
    const KernelInfo* kernelInfo() const { return kernelInfo_.get(); }
    // Word 1 of the interface configuration, 0 without one.
    std::uint32_t address() const;
    std::uint32_t netmask() const;
    std::uint32_t gateway() const;

    // Reads the details in their fixed order, stopping at the first failure,
    // which it reports through sink ("dsc_GetName() fail. (Timeout)" / "Error").
    void fetchDetails(MessageSink& sink);

    // Compare-then-set: the library is called only when the value differs
    // from the cached one, and the cache changes only when it succeeded.
    // A hostname is cut at 40 characters (or at an embedded NUL) before it is
    // compared and sent, so the cache always holds what the appliance got.
    void setDhcp(std::int32_t state);
    bool setAddress(std::uint32_t address);
    bool setNetmask(std::uint32_t netmask);
    bool setGateway(std::uint32_t gateway);
    bool setHostname(const std::string& text);
    // The status of the last setter's library call: 1 when it applied, the
    // library's status when it did not, and DSC_OK as well when the setter
    // had nothing to call (same value, or no interface configuration).
    std::int32_t lastSetStatus() const { return lastSetStatus_; }

    // Upload after a successful login: upgrade time-out, upload, logout
    // (always). The upload's status when it failed, else the logout's.
    std::int32_t upgradeFirmware(const std::string& path);
    // The Upgrade command's library part: login, then upgradeFirmware. A
    // failed login neither uploads nor logs out; its status is the result.
    std::int32_t loginAndUpgrade(const std::string& password, const std::string& path);
    bool upgradeNeedsPassword() const { return softwareVersion() < kPasswordlessUpgradeVersion; }

private:
    VendorLibrary& library_;
    std::int32_t handle_;
    std::int32_t dhcpEnabled_ = 0;
    std::int32_t environmentMode_ = 0;
    std::uint32_t serialNumber_ = 0;
    std::array<char, kHostnameSize> hostname_{};
    std::array<std::uint8_t, kSearchResultPrefix> searchResult_{};
    std::unique_ptr<KernelInfo> kernelInfo_;
    std::unique_ptr<InterfaceConfig> interfaceConfig_;
    std::int32_t lastSetStatus_ = DSC_OK;
};

class DeviceTable {
public:
    explicit DeviceTable(VendorLibrary& library) : library_(library) {}
    ~DeviceTable() { clear(); }

    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

    // Detaches and destroys every record.
    void clear();
    // Search options 500 ms / 3 tries, then the enumeration; its status.
    std::int32_t enumerate(std::uint32_t target);
    // What the search callback gives the library back: 0 for a call without
    // a result, 1 for every result, whatever became of it.
    enum class SearchReply : std::int32_t { NoResult = 0, Seen = 1 };
    // The search callback: attaches and records a VKR-7200. A handle outside
    // 0..254 is detached again and not counted. A record displaced by a
    // second attachment under the same handle is freed without a detach: the
    // library's handle now belongs to the new attachment.
    SearchReply onSearchResult(const SearchResult* result);
    bool noneFound(std::int32_t status) const { return status == DSC_OK && count_ == 0; }
    // The record in slot index; none for an empty slot or an index outside 0..254.
    DeviceRecord* lookup(long long index) const;
    std::uint32_t count() const { return count_; }
    // The search's detail step: fetchDetails for every stored record, in slot
    // order over 0 .. count-1; gives the slots (= list rows) that hold one.
    std::vector<std::size_t> fetchAllDetails(MessageSink& sink);

private:
    VendorLibrary& library_;
    std::array<std::unique_ptr<DeviceRecord>, kSlotCount> slots_;
    std::uint32_t count_ = 0;
};

// "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", bytes in stored order.
std::string formatMacAddress(const std::array<std::uint8_t, 6>& mac);
// "Running" for 0, "Debug" for anything else.
const char* operationModeText(std::int32_t environmentMode);

}  // namespace vkr::devices

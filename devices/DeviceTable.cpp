/*
 * Keeps one record per attached appliance found by a vendor-library search and wraps the library's
 * per-handle reads and writes. enumerate sets the search options and passes onSearchResult as the
 * callback. The callback filters on the product code, attaches the appliance and stores its record
 * at the slot named by the handle. fetchAllDetails then reads each record's details, and each
 * record reports at most one failure through the sink. Setters compare against cached values,
 * update the cache only when the library call succeeds and keep that call's status. clear() and
 * the destructor detach each stored handle.
 */
#include "devices/DeviceTable.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "devices/StatusText.h"

namespace vkr::devices {

namespace {

constexpr std::int32_t kInterface = 1;
constexpr std::int32_t kAllInterfaces = 255;
// Passed to setSearchOpt before each enumeration, together with kSearchTries.
constexpr std::uint32_t kSearchTimeoutMs = 500;
constexpr std::uint32_t kSearchTries = 3;
// 85000 ms, that is 85 s, is given to the library before each firmware upload.
constexpr std::uint32_t kUpgradeTimeoutMs = 85000;
// Error text longer than this is cut by snprintf rather than overflowing.
constexpr std::size_t kMessageSize = 128;

// Byte offsets into the kept prefix of the search result.
constexpr std::size_t kVersionOffset = 0;
constexpr std::size_t kProductOffset = 4;
constexpr std::size_t kMacOffset = 20;

// These asserts tie the offsets to SearchResult's layout, so the prefix copied in the constructor
// lines up with them.
static_assert(sizeof(SearchResult) >= kSearchResultPrefix);
static_assert(offsetof(SearchResult, productCode) == kProductOffset);
static_assert(offsetof(SearchResult, macAddress) == kMacOffset);

// The prefix is little-endian whatever the host is.
std::uint32_t readLe(const std::uint8_t* p, std::size_t size) {
    std::uint32_t value = 0;
    // Walks from the last byte down, so bytes 04 01 00 00 give 0x104, that is 260.
    for (std::size_t i = size; i-- > 0;) {
        value = (value << 8) | p[i];
    }
    return value;
}

// Returns true only after showing a message, so a caller can stop at its first failing step.
bool reportFailure(MessageSink& sink, const char* function, std::int32_t status) {
    if (status == DSC_OK) {
        return false;
    }
    char text[kMessageSize];
    std::snprintf(text, sizeof text, "%s() fail. (%s)", function, statusText(status));
    sink.showMessage(text, "Error");
    return true;
}

}  // namespace

DeviceRecord::DeviceRecord(VendorLibrary& library, std::int32_t handle, const SearchResult& result)
    : library_(library), handle_(handle) {
    // Copies only the first kSearchResultPrefix bytes, which the static_assert guarantees
    // SearchResult has.
    std::memcpy(searchResult_.data(), &result, kSearchResultPrefix);
}

std::string DeviceRecord::hostname() const {
    // strnlen is bounded by the array, so even a cache without a NUL gives at most 41 characters.
    return std::string(hostname_.data(), ::strnlen(hostname_.data(), hostname_.size()));
}

std::uint32_t DeviceRecord::softwareVersion() const {
    return readLe(searchResult_.data() + kVersionOffset, 4);
}

std::uint16_t DeviceRecord::productCode() const {
    return static_cast<std::uint16_t>(readLe(searchResult_.data() + kProductOffset, 2));
}

std::array<std::uint8_t, 6> DeviceRecord::macAddress() const {
    std::array<std::uint8_t, 6> mac{};
    std::copy_n(searchResult_.begin() + kMacOffset, mac.size(), mac.begin());
    return mac;
}

std::uint32_t DeviceRecord::address() const {
    // Words 1 to 3 are only read after fetchDetails has allocated the block, and 0 is returned
    // before that.
    return interfaceConfig_ ? interfaceConfig_->words[1] : 0;
}
std::uint32_t DeviceRecord::netmask() const {
    return interfaceConfig_ ? interfaceConfig_->words[2] : 0;
}
std::uint32_t DeviceRecord::gateway() const {
    return interfaceConfig_ ? interfaceConfig_->words[3] : 0;
}

void DeviceRecord::fetchDetails(MessageSink& sink) {
    // A detail block that the library failed to fill is left zeroed and a
    // plain field changes only on success, so a failed read never shows
    // stale or half-written data.
    interfaceConfig_ = std::make_unique<InterfaceConfig>();
    std::uint32_t linkState = 0;
    if (reportFailure(
            sink, "dsc_GetIfConfig",
            library_.getIfConfig(handle_, kInterface, &linkState, interfaceConfig_.get()))) {
        *interfaceConfig_ = InterfaceConfig{};
        return;
    }

    std::int32_t dhcp = 0;
    if (reportFailure(sink, "dsc_GetIPConfig",
                      library_.getIPConfig(handle_, kAllInterfaces, &dhcp))) {
        return;
    }
    dhcpEnabled_ = dhcp;

    std::array<char, kHostnameSize> name{};
    if (reportFailure(sink, "dsc_GetName", library_.getName(handle_, name.data()))) {
        return;
    }
    // Forces a terminator even if the library filled all 41 bytes.
    name.back() = '\0';
    hostname_ = name;

    std::int32_t mode = 0;
    if (reportFailure(sink, "dsc_GetEnvironmentMode",
                      library_.getEnvironmentMode(handle_, &mode))) {
        return;
    }
    environmentMode_ = mode;

    kernelInfo_ = std::make_unique<KernelInfo>();
    // A failure here zeroes the kernel block, but the values read by the earlier steps stay in
    // place.
    if (reportFailure(sink, "dsc_GetKernelInfo",
                      library_.getKernelInfo(handle_, kernelInfo_.get()))) {
        *kernelInfo_ = KernelInfo{};
    }
}

void DeviceRecord::setDhcp(std::int32_t state) {
    // Reset first, so an unchanged state reports DSC_OK and does not leave the previous setter's
    // status behind.
    lastSetStatus_ = DSC_OK;
    if (state == dhcpEnabled_) {
        return;
    }
    lastSetStatus_ = library_.setIPConfig(handle_, kInterface, state);
    if (lastSetStatus_ == DSC_OK) {
        dhcpEnabled_ = state;
    }
}

namespace {

// Gives true only when the library was called and succeeded. Without a configuration block, which
// means before fetchDetails, nothing is sent.
template <typename Call>
bool setWord(InterfaceConfig* config, std::size_t word, std::uint32_t value,
             std::int32_t& lastStatus, Call call) {
    lastStatus = DSC_OK;
    if (config == nullptr || config->words[word] == value) {
        return false;
    }
    lastStatus = call();
    if (lastStatus != DSC_OK) {
        return false;
    }
    config->words[word] = value;
    return true;
}

}  // namespace

bool DeviceRecord::setAddress(std::uint32_t address) {
    return setWord(interfaceConfig_.get(), 1, address, lastSetStatus_,
                   [&] { return library_.setIP(handle_, kInterface, address); });
}

bool DeviceRecord::setNetmask(std::uint32_t netmask) {
    return setWord(interfaceConfig_.get(), 2, netmask, lastSetStatus_,
                   [&] { return library_.setNetmask(handle_, kInterface, netmask); });
}

bool DeviceRecord::setGateway(std::uint32_t gateway) {
    return setWord(interfaceConfig_.get(), 3, gateway, lastSetStatus_,
                   [&] { return library_.setGateway(handle_, kInterface, gateway); });
}

bool DeviceRecord::setHostname(const std::string& text) {
    lastSetStatus_ = DSC_OK;
    // What the library receives is a C string that must fit the 41-byte
    // cache with its terminator.
    const std::string name = text.substr(0, std::min(text.find('\0'), kHostnameSize - 1));
    if (name == hostname()) {
        return false;
    }
    lastSetStatus_ = library_.setName(handle_, name.c_str());
    if (lastSetStatus_ != DSC_OK) {
        return false;
    }
    // Filling with zeros first leaves no tail of a longer old name, and at most 40 copied bytes
    // keep the last byte a terminator.
    hostname_.fill('\0');
    std::copy(name.begin(), name.end(), hostname_.begin());
    return true;
}

std::int32_t DeviceRecord::upgradeFirmware(const std::string& path) {
    // The status of setting the time-out is not checked; the upload runs regardless.
    library_.setUpgradeTimeout(handle_, kUpgradeTimeoutMs);
    const std::int32_t status = library_.upgradeKernel(handle_, path.c_str());
    // Logout runs even after a failed upload. For example, a failed upload returns the upload's
    // status, and a successful one returns the logout's status.
    const std::int32_t logoutStatus = library_.logout(handle_);
    return status != DSC_OK ? status : logoutStatus;
}

std::int32_t DeviceRecord::loginAndUpgrade(const std::string& password, const std::string& path) {
    const std::int32_t status = library_.login(handle_, password.c_str());
    return status == DSC_OK ? upgradeFirmware(path) : status;
}

void DeviceTable::clear() {
    // Each occupied slot is detached before its record is freed, and count_ is reset afterwards.
    for (auto& slot : slots_) {
        if (slot) {
            library_.detach(slot->handle());
            slot.reset();
        }
    }
    count_ = 0;
}

std::int32_t DeviceTable::enumerate(std::uint32_t target) {
    library_.setSearchOpt(kSearchTimeoutMs, kSearchTries);
    // The callback turns the reply enum into the integer that the library expects.
    return library_.enumSearch(target, [this](const SearchResult* result) {
        return static_cast<std::int32_t>(onSearchResult(result));
    });
}

DeviceTable::SearchReply DeviceTable::onSearchResult(const SearchResult* result) {
    if (result == nullptr) {
        return SearchReply::NoResult;
    }
    // Appliances of other products are answered as seen but are never attached.
    if (result->productCode != kProductCode) {
        return SearchReply::Seen;
    }
    std::int32_t handle = -1;
    if (library_.attach(result, &handle) != DSC_OK) {
        return SearchReply::Seen;
    }
    if (handle < 0 || handle >= static_cast<std::int32_t>(kSlotCount)) {
        library_.detach(handle);
        return SearchReply::Seen;
    }
    // Uses nothrow, so running out of memory inside the library's callback detaches the handle
    // instead of throwing through the callback.
    std::unique_ptr<DeviceRecord> record(new (std::nothrow)
                                             DeviceRecord(library_, handle, *result));
    if (!record) {
        library_.detach(handle);
        return SearchReply::Seen;
    }
    // The counter rises for every stored record, including one that replaces a record already in
    // the same slot.
    ++count_;
    slots_[static_cast<std::size_t>(handle)] = std::move(record);
    return SearchReply::Seen;
}

// Takes a signed wide index, so negative row numbers are rejected rather than wrapped around.
DeviceRecord* DeviceTable::lookup(long long index) const {
    if (index < 0 || index >= static_cast<long long>(kSlotCount)) {
        return nullptr;
    }
    return slots_[static_cast<std::size_t>(index)].get();
}

std::vector<std::size_t> DeviceTable::fetchAllDetails(MessageSink& sink) {
    std::vector<std::size_t> rows;
    // Bounded by both count_ and kSlotCount, so a count above 255 cannot index past the array.
    for (std::uint32_t i = 0; i < count_ && i < kSlotCount; ++i) {
        if (DeviceRecord* record = slots_[i].get()) {
            record->fetchDetails(sink);
            rows.push_back(i);
        }
    }
    return rows;
}

std::string formatMacAddress(const std::array<std::uint8_t, 6>& mac) {
    // 18 bytes hold six two-digit bytes, five colons and the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

const char* operationModeText(std::int32_t environmentMode) {
    // Any non-zero mode, including a negative one, reads as "Debug".
    return environmentMode == 0 ? "Running" : "Debug";
}

}  // namespace vkr::devices

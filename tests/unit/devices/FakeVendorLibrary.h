// A scripted VendorLibrary for tests: one simulated appliance behind every
// handle, statuses chosen per function, and a log of every call.
//
//   FakeVendorLibrary lib;
//   lib.results = {FakeVendorLibrary::makeResult()};
//   lib.fail("getName", DSC_E_TIMEOUT);          // every getName fails
//   lib.script("login", {DSC_E_FAIL, DSC_OK});   // first login fails, then ok
//   ... EXPECT_THAT(lib.calls, Contains("setName(0,box)"));
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/MessageSink.h"
#include "devices/VendorLibrary.h"

namespace vkr::devices::testing {

// All script and record members are public so a test sets and reads them directly. Each library
// function logs itself through record and takes its status from the script; most getters then go
// through fill and most setters through apply, so outputs and appliance state change only on
// success.
class FakeVendorLibrary : public VendorLibrary {
public:
    // --- script ---------------------------------------------------------
    // What enumSearch hands to the callback, in order.
    std::vector<SearchResult> results;
    // Handles attach gives, in order; once used up, 0, 1, 2, ... continue.
    std::deque<std::int32_t> handles;
    // The appliance: what the getters read and successful setters change.
    InterfaceConfig ifConfig{{0, 0, 0, 0}};
    // Reported by getIPConfig and replaced by a successful setIPConfig.
    std::int32_t dhcp = 0;
    // Reported by getName and replaced by a successful setName.
    std::string name = "vkr-1";
    // Read by getEnvironmentMode; no setter changes it.
    std::int32_t environmentMode = 0;
    // Reported by getKernelInfo; a successful upgradeKernel leaves it as it is.
    KernelInfo kernelInfo{};
    // When set, login accepts only this password (others: wrongPasswordStatus).
    std::optional<std::string> password;
    // Returned only when the scripted login status was DSC_OK and the text differs from password.
    std::int32_t wrongPasswordStatus = DSC_E_FAIL;
    // When true, setters and the upload need a login on that handle.
    bool needsLogin = false;
    // When true, a failing getter still writes 0xA5 bytes into its outputs,
    // as a careless library might.
    bool scribbleOnFailure = false;

    // Every call of function returns status (until changed).
    void fail(const std::string& function, std::int32_t status) { fixed_[function] = status; }
    // The next calls of function return these statuses, then the fixed one.
    void script(const std::string& function, std::vector<std::int32_t> statuses) {
        // Statuses are appended to any still queued, so two script calls for one function run one
        // after the other.
        auto& queue = queued_[function];
        queue.insert(queue.end(), statuses.begin(), statuses.end());
    }

    // --- record ---------------------------------------------------------
    // "name(arg,arg,...)", decimal numbers, texts as they came.
    std::vector<std::string> calls;
    // What the search callback returned for each result.
    std::vector<std::int32_t> callbackReturns;
    // Handles that attach gave out and detach has not yet removed.
    std::set<std::int32_t> attached;
    // Handles with a successful login not since ended by logout or detach; apply checks it when
    // needsLogin is set.
    std::set<std::int32_t> loggedIn;

    // Matches the name followed by "(", so countCalls("detach") counts "detach(0)" while
    // countCalls("getIP") does not count getIPConfig calls.
    std::size_t countCalls(const std::string& function) const {
        std::size_t n = 0;
        for (const auto& call : calls) {
            n += call.compare(0, function.size() + 1, function + "(") == 0 ? 1 : 0;
        }
        return n;
    }

    // A VKR-7200 search result (or another product's).
    static SearchResult makeResult(std::uint32_t softwareVersion = 300,
                                   std::uint16_t productCode = 0xC119,
                                   std::array<std::uint8_t, 6> mac = {0x00, 0x1b, 0xc5, 0x0a, 0xb0,
                                                                      0x0f}) {
        // Value-initialised, so every field not set below is zero.
        SearchResult result{};
        result.softwareVersion = softwareVersion;
        result.productCode = productCode;
        // Copies the six given bytes into the result's MAC field.
        std::memcpy(result.macAddress, mac.data(), mac.size());
        return result;
    }

    // --- VendorLibrary ----------------------------------------------------
    std::int32_t setSearchOpt(std::uint32_t timeoutMs, std::uint32_t tries) override {
        // Only logged; no search state changes.
        return record("setSearchOpt", {num(timeoutMs), num(tries)});
    }

    std::int32_t enumSearch(
        std::uint32_t target,
        const std::function<std::int32_t(const SearchResult*)>& onResult) override {
        // The status is drawn before any callback runs, and the callbacks run even when it is a
        // failure, so a failing search can still attach devices.
        const std::int32_t status = record("enumSearch", {num(target)});
        for (const auto& result : results) {
            // Keeps each callback's return value, in result order.
            callbackReturns.push_back(onResult(&result));
        }
        return status;
    }

    std::int32_t attach(const SearchResult*, std::int32_t* handle) override {
        // On failure the handle output stays untouched and no scripted handle is used up.
        const std::int32_t status = record("attach", {});
        if (status != DSC_OK) {
            return status;
        }
        // Scripted handles come first; nextHandle_ advances only when the queue is empty, so after
        // handles {254} is used up the next attach gives 0.
        if (!handles.empty()) {
            *handle = handles.front();
            handles.pop_front();
        } else {
            *handle = nextHandle_++;
        }
        // Out-of-range handles are recorded as well, so a test can tell whether the caller
        // detached them.
        attached.insert(*handle);
        return status;
    }

    std::int32_t detach(std::int32_t handle) override {
        // The handle is forgotten before the status is drawn, so even a failing detach removes it
        // from attached and loggedIn.
        attached.erase(handle);
        loggedIn.erase(handle);
        return record("detach", {num(handle)});
    }

    std::int32_t getIfConfig(std::int32_t handle, std::int32_t iface, std::uint32_t* out,
                             InterfaceConfig* config) override {
        // The count output is set to 1 whatever the status; only the configuration goes through
        // fill.
        const std::int32_t status = record("getIfConfig", {num(handle), num(iface)});
        *out = 1;
        return fill(status, config, ifConfig);
    }
    std::int32_t getIPConfig(std::int32_t handle, std::int32_t which, std::int32_t* out) override {
        // Reports dhcp; which is only logged.
        return fill(record("getIPConfig", {num(handle), num(which)}), out, dhcp);
    }
    std::int32_t getName(std::int32_t handle, char out[DSC_NAME_SIZE]) override {
        const std::int32_t status = record("getName", {num(handle)});
        // On failure the buffer is left alone unless scribbleOnFailure asks for 0xA5 filler.
        if (status != DSC_OK) {
            if (scribbleOnFailure) {
                std::memset(out, 0xA5, DSC_NAME_SIZE);
            }
            return status;
        }
        // Zeroing first means a name shorter than DSC_NAME_SIZE arrives zero-terminated; the copy
        // stops at DSC_NAME_SIZE bytes.
        std::memset(out, 0, DSC_NAME_SIZE);
        std::memcpy(out, name.data(), std::min<std::size_t>(name.size(), DSC_NAME_SIZE));
        return status;
    }
    std::int32_t getEnvironmentMode(std::int32_t handle, std::int32_t* mode) override {
        return fill(record("getEnvironmentMode", {num(handle)}), mode, environmentMode);
    }
    std::int32_t getKernelInfo(std::int32_t handle, KernelInfo* info) override {
        return fill(record("getKernelInfo", {num(handle)}), info, kernelInfo);
    }

    std::int32_t setIPConfig(std::int32_t handle, std::int32_t iface, std::int32_t state) override {
        // apply stores the state only if the status is DSC_OK and any required login is present;
        // iface is only logged.
        return apply(handle, record("setIPConfig", {num(handle), num(iface), num(state)}),
                     [&] { dhcp = state; });
    }
    std::int32_t setIP(std::int32_t handle, std::int32_t iface, std::uint32_t address) override {
        // words[1] holds the address, words[2] the netmask and words[3] the gateway; no setter
        // writes words[0].
        return apply(handle, record("setIP", {num(handle), num(iface), num(address)}),
                     [&] { ifConfig.words[1] = address; });
    }
    std::int32_t setNetmask(std::int32_t handle, std::int32_t iface,
                            std::uint32_t netmask) override {
        return apply(handle, record("setNetmask", {num(handle), num(iface), num(netmask)}),
                     [&] { ifConfig.words[2] = netmask; });
    }
    std::int32_t setGateway(std::int32_t handle, std::int32_t iface,
                            std::uint32_t gateway) override {
        return apply(handle, record("setGateway", {num(handle), num(iface), num(gateway)}),
                     [&] { ifConfig.words[3] = gateway; });
    }
    std::int32_t setName(std::int32_t handle, const char* text) override {
        // The text is logged as given, so tests compare call strings against the exact text.
        return apply(handle, record("setName", {num(handle), text}), [&] { name = text; });
    }

    std::int32_t login(std::int32_t handle, const char* text) override {
        std::int32_t status = record("login", {num(handle), text});
        // A scripted failure wins over the password check; with no password set, any text is
        // accepted.
        if (status == DSC_OK && password && *password != text) {
            status = wrongPasswordStatus;
        }
        if (status == DSC_OK) {
            // Only a successful login lets setters through on this handle when needsLogin is true.
            loggedIn.insert(handle);
        }
        return status;
    }
    std::int32_t logout(std::int32_t handle) override {
        // The login ends before the status is drawn, so even a failing logout removes it.
        loggedIn.erase(handle);
        return record("logout", {num(handle)});
    }
    std::int32_t setUpgradeTimeout(std::int32_t handle, std::uint32_t timeoutMs) override {
        // Needs no login, unlike upgradeKernel.
        return record("setUpgradeTimeout", {num(handle), num(timeoutMs)});
    }
    std::int32_t upgradeKernel(std::int32_t handle, const char* path) override {
        // Nothing changes on success; apply is used only for the login check.
        return apply(handle, record("upgradeKernel", {num(handle), path}), [] {});
    }

private:
    template <typename T>
    static std::string num(T value) {
        // Unsigned values print in full, so a uint32 of 0xFFFFFFFF logs as 4294967295.
        return std::to_string(value);
    }

    std::int32_t record(const std::string& function, std::initializer_list<std::string> args) {
        std::string call = function + "(";
        for (auto it = args.begin(); it != args.end(); ++it) {
            // Arguments are joined by commas with no spaces, as in setName(0,box); a call with no
            // arguments logs as attach().
            call += (it == args.begin() ? "" : ",") + *it;
        }
        calls.push_back(call + ")");
        // Queued statuses go first, one per call; then the fixed one, and DSC_OK if none was set.
        // With script("login", {DSC_E_FAIL, DSC_OK}) and fail("login", DSC_E_TIMEOUT), logins
        // return DSC_E_FAIL, DSC_OK, then DSC_E_TIMEOUT every time after.
        if (auto queued = queued_.find(function);
            queued != queued_.end() && !queued->second.empty()) {
            const std::int32_t status = queued->second.front();
            queued->second.pop_front();
            return status;
        }
        const auto fixed = fixed_.find(function);
        return fixed != fixed_.end() ? fixed->second : DSC_OK;
    }

    template <typename T>
    std::int32_t fill(std::int32_t status, T* out, const T& value) {
        // On failure out is left untouched unless scribbleOnFailure fills it with 0xA5 bytes.
        if (status == DSC_OK) {
            *out = value;
        } else if (scribbleOnFailure) {
            std::memset(static_cast<void*>(out), 0xA5, sizeof(T));
        }
        return status;
    }

    template <typename Change>
    std::int32_t apply(std::int32_t handle, std::int32_t status, Change change) {
        // The login check applies only when the scripted status succeeded, so a scripted failure
        // is returned as it is.
        if (status == DSC_OK && needsLogin && loggedIn.count(handle) == 0) {
            status = DSC_E_NOT_LOGGED_IN;
        }
        if (status == DSC_OK) {
            change();
        }
        return status;
    }

    // Per-function statuses set by fail, used once that function's queue is empty.
    std::map<std::string, std::int32_t> fixed_;
    // Per-function statuses from script, used front first.
    std::map<std::string, std::deque<std::int32_t>> queued_;
    // Next handle given when the handles queue is empty.
    std::int32_t nextHandle_ = 0;
};

// Keeps every message shown, for assertions.
class RecordingMessageSink : public MessageSink {
public:
    struct Message {
        std::string text;
        std::string caption;
        // Defaulted equality lets tests compare whole messages with matchers.
        bool operator==(const Message&) const = default;
    };
    std::vector<Message> messages;

    void showMessage(const std::string& text, const std::string& caption) override {
        // Messages are kept in the order they were shown.
        messages.push_back({text, caption});
    }
};

}  // namespace vkr::devices::testing

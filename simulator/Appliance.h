// One simulated VKR-7200: its settings as both protocols see them. The
// configuration server (TCP 40945) and the management server (UDP discovery
// and management, firmware upload) share it; every access takes the lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vkr::sim {

class StateFile;

// Fault modes, as given with --fault (repeatable).
namespace fault {
// configuration protocol
inline constexpr const char* NoLoginAnswer = "no-login-answer";
inline constexpr const char* RefuseLogin = "refuse-login";
inline constexpr const char* DropAfterLogin = "drop-after-login";
inline constexpr const char* Dribble = "dribble";
inline constexpr const char* BadMarker = "bad-marker";
inline constexpr const char* BadMagic = "bad-magic";
inline constexpr const char* BadVersion = "bad-version";
inline constexpr const char* LongText = "long-text";
inline constexpr const char* FloodDebug = "flood-debug";
// discovery and management
inline constexpr const char* NoAnswer = "no-answer";
inline constexpr const char* LateAnswer = "late-answer";
inline constexpr const char* DuplicateAnswer = "duplicate-answer";
inline constexpr const char* ForeignProduct = "foreign-product";
inline constexpr const char* Garbage = "garbage";
inline constexpr const char* SetterFails = "setter-fails";
inline constexpr const char* NameFails = "name-fails";
inline constexpr const char* UpgradeBreaks = "upgrade-breaks";
}  // namespace fault

// Settings carried by the configuration protocol.
struct ProtocolSettings {
    bool debug = false;
    std::uint32_t syslogServer = 0;  // network order, 0 = off
    std::uint16_t broadcastInterval = 60;
    std::array<std::uint32_t, 10> broadcastAddresses{};  // network order
};

struct ApplianceState {
    // identity
    std::uint32_t serialNumber = 0;
    std::uint32_t softwareVersion = 300;
    std::uint16_t productCode = 0xC119;
    std::array<std::uint8_t, 6> macAddress{};
    std::array<std::uint8_t, 16> kernelInfo{};
    // management side
    std::string hostname;       // at most 40 characters
    std::uint32_t address = 0;  // network order
    std::uint32_t netmask = 0;  // network order
    std::uint32_t gateway = 0;  // network order
    bool dhcp = false;
    std::int32_t environmentMode = 0;  // 0 running, 1 debug
    // both sides
    std::string password;  // at most 15 characters
    // The management login also takes the empty password, as appliances with
    // current firmware do for the firmware upgrade and the Save sequence.
    bool openManagement = false;
    // configuration protocol: what was committed, and what waits for Commit
    ProtocolSettings committed;
    ProtocolSettings pending;
    std::optional<std::string> pendingPassword;
    unsigned commits = 0;
};

class Appliance {
public:
    Appliance(ApplianceState initial, std::set<std::string> faults);

    bool hasFault(const std::string& mode) const { return faults_.count(mode) != 0; }

    // Runs f with the lock held and gives its result.
    template <typename F>
    auto withState(F&& f) {
        std::lock_guard lock(mutex_);
        return f(state_);
    }
    ApplianceState snapshot() const;

    // Moves the address; tells the listener (the configuration server
    // rebinds its socket) with the lock released.
    void setAddress(std::uint32_t address);
    void onAddressChanged(
        std::function<void(std::uint32_t oldAddress, std::uint32_t newAddress)> f);

    // Applies the pending protocol settings and password (the environment
    // mode follows the debug switch); then writes the state file.
    void commit();
    // Rewrites the state file (if any) after a change from either side.
    // Call it with the lock released.
    void changed();

    // The file that records every appliance of this process; not owned.
    void setStateFile(StateFile* file) { stateFile_ = file; }

private:
    mutable std::mutex mutex_;
    ApplianceState state_;
    const std::set<std::string> faults_;
    std::mutex listenerMutex_;
    std::function<void(std::uint32_t, std::uint32_t)> addressListener_;
    StateFile* stateFile_ = nullptr;
};

// The JSON record of all appliances of one process, rewritten whole (temporary
// file, then rename) so a reader never sees half a file.
class StateFile {
public:
    explicit StateFile(std::string path) : path_(std::move(path)) {}

    void setAppliances(std::vector<const Appliance*> appliances);
    // False with the reason when the file could not be written.
    bool write(std::string& error);
    const std::string& path() const { return path_; }

private:
    std::mutex mutex_;
    std::string path_;
    std::vector<const Appliance*> appliances_;
};

}  // namespace vkr::sim

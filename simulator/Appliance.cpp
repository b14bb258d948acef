/*
 * Holds one simulated appliance's state behind mutex_ and keeps the address listener under a
 * separate listenerMutex_, so the callback runs without the state lock. StateFile::write takes its
 * own mutex and then each appliance's lock through snapshot. changed() must therefore be called
 * with the appliance lock released, which is why commit closes its locked scope first. The file is
 * rewritten whole through a temporary file and a rename.
 */
#include "simulator/Appliance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <nlohmann/json.hpp>

#include "base/Io.h"
#include "base/Ipv4.h"

namespace vkr::sim {

Appliance::Appliance(ApplianceState initial, std::set<std::string> faults)
    : state_(std::move(initial)), faults_(std::move(faults)) {
    // Pending starts equal to committed, so a commit with no intervening changes keeps the
    // settings.
    state_.pending = state_.committed;
}

ApplianceState Appliance::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Appliance::setAddress(std::uint32_t address) {
    std::uint32_t old;
    {
        std::lock_guard lock(mutex_);
        old = state_.address;
        state_.address = address;
    }
    // The listener runs only on a real change, with listenerMutex_ held, so it must not call
    // onAddressChanged itself.
    if (old != address) {
        std::lock_guard lock(listenerMutex_);
        if (addressListener_) {
            addressListener_(old, address);
        }
    }
}

void Appliance::onAddressChanged(std::function<void(std::uint32_t, std::uint32_t)> f) {
    std::lock_guard lock(listenerMutex_);
    addressListener_ = std::move(f);
}

void Appliance::commit() {
    {
        std::lock_guard lock(mutex_);
        state_.committed = state_.pending;
        // A pending password is applied once and then cleared, so a later commit keeps it.
        if (state_.pendingPassword) {
            state_.password = *state_.pendingPassword;
            state_.pendingPassword.reset();
        }
        // The debug switch is what the management side reports as the mode.
        state_.environmentMode = state_.committed.debug ? 1 : 0;
        ++state_.commits;
    }
    // Called outside the lock because writing the file takes a snapshot of this appliance.
    changed();
}

void Appliance::changed() {
    if (stateFile_ == nullptr) {
        return;
    }
    std::string error;
    if (!stateFile_->write(error)) {
        std::cerr << "vkr7200-sim: " << error << '\n';
    }
}

namespace {

// Records the committed settings only; pending settings, the MAC, the product code and the kernel
// info are not written. Addresses are turned into text by formatIpv4.
nlohmann::json toJson(const ApplianceState& s) {
    nlohmann::json addresses = nlohmann::json::array();
    for (std::uint32_t a : s.committed.broadcastAddresses) {
        addresses.push_back(base::formatIpv4(a));
    }
    return {
        {"address", base::formatIpv4(s.address)},
        {"hostname", s.hostname},
        {"dhcp", s.dhcp},
        {"netmask", base::formatIpv4(s.netmask)},
        {"gateway", base::formatIpv4(s.gateway)},
        {"softwareVersion", s.softwareVersion},
        {"serialNumber", s.serialNumber},
        {"password", s.password},
        {"environmentMode", s.environmentMode},
        {"commits", s.commits},
        {"committed",
         {{"debug", s.committed.debug},
          {"syslogServer", base::formatIpv4(s.committed.syslogServer)},
          {"broadcastInterval", s.committed.broadcastInterval},
          {"broadcastAddresses", addresses}}},
    };
}

}  // namespace

void StateFile::setAppliances(std::vector<const Appliance*> appliances) {
    std::lock_guard lock(mutex_);
    appliances_ = std::move(appliances);
}

bool StateFile::write(std::string& error) {
    std::lock_guard lock(mutex_);
    nlohmann::json all = nlohmann::json::array();
    for (const Appliance* a : appliances_) {
        all.push_back(toJson(a->snapshot()));
    }
    const std::string text = all.dump(2) + "\n";
    const std::string temp = path_ + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    // errno is saved because close may overwrite the write's error.
    const bool written = base::writeAll(fd, base::asBytes(text));
    const int savedErrno = errno;
    if (::close(fd) != 0 || !written) {
        error = "cannot write " + temp + ": " + std::strerror(written ? errno : savedErrno);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename replaces the old file in one step; on failure the temporary file is removed.
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
        error = "cannot replace " + path_ + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace vkr::sim

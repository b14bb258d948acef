/*
 * Turns command-line options into appliance states and builds the Fleet. planFleet takes either
 * every --address, or one --address counted up by --fleet. It checks the shared settings, then
 * gives each appliance its serial number, hostname and MAC counted up from its index.
 * Fleet::create makes one Appliance per state with the shared fault set. When a state file is
 * named, it writes the file once and then attaches it to each appliance.
 */
#include "simulator/Fleet.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/Ipv4.h"

namespace vkr::sim {

namespace {

using Mac = std::array<std::uint8_t, 6>;

std::optional<Mac> parseMac(const std::string& text) {
    unsigned b[6];
    char tail;
    // The trailing %c makes a seventh conversion succeed only when extra text follows, so only
    // exactly six fields pass.
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &tail) != 6) {
        return std::nullopt;
    }
    Mac mac;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        // %x reads any unsigned value, so bytes above 0xFF are rejected here.
        if (b[i] > 0xFF) {
            return std::nullopt;
        }
        mac[i] = static_cast<std::uint8_t>(b[i]);
    }
    return mac;
}

// Every --address, or the --fleet from the first one.
std::optional<std::vector<std::uint32_t>> addressesOf(const Options& o, std::string& error) {
    std::vector<std::uint32_t> addresses;
    for (const auto& text : o.addresses) {
        const auto a = base::parseIpv4(text);
        if (!a) {
            error = "not an IPv4 address: " + text;
            return std::nullopt;
        }
        addresses.push_back(*a);
    }
    if (o.fleet == 0) {
        return addresses;
    }
    if (addresses.size() != 1) {
        error = "--fleet takes exactly one --address, the first of the fleet";
        return std::nullopt;
    }
    // Converted to host order so the last octet can be counted up.
    const std::uint32_t first = ntohl(addresses[0]);
    if ((first & 0xFFu) + o.fleet > 255u) {
        error =
            "--fleet " + std::to_string(o.fleet) + " from " + o.addresses[0] + " runs past .254";
        return std::nullopt;
    }
    for (unsigned i = 1; i < o.fleet; ++i) {
        addresses.push_back(htonl(first + i));
    }
    return addresses;
}

// What every appliance of the fleet shares; the rest counts up from it.
struct Common {
    std::uint32_t netmask = 0;
    std::uint32_t gateway = 0;
    std::optional<Mac> mac;  // nothing: made from the address
};

std::optional<Common> commonOf(const Options& o, std::size_t count, std::string& error) {
    Common c;
    const auto netmask = base::parseIpv4(o.netmask);
    const auto gateway = base::parseIpv4(o.gateway);
    if (!netmask || !gateway) {
        error = "netmask and gateway must be IPv4 addresses";
        return std::nullopt;
    }
    c.netmask = *netmask;
    c.gateway = *gateway;
    // The MAC is parsed only when one was given; otherwise c.mac stays empty.
    if (!o.mac.empty() && !(c.mac = parseMac(o.mac))) {
        error = "not a MAC address: " + o.mac;
        return std::nullopt;
    }
    if (o.password.size() > 15) {
        error = "the password has at most 15 characters";
        return std::nullopt;
    }
    // With several appliances each hostname gets "-N". For 12 appliances the room is 1 + 2 = 3, so
    // the base name may have 37 characters.
    const std::size_t suffixRoom = count > 1 ? 1 + std::to_string(count).size() : 0;
    if (o.hostname.size() + suffixRoom > 40) {
        error = "the hostname has at most 40 characters";
        return std::nullopt;
    }
    return c;
}

// The given MAC with its last three bytes counted up by index, or 02:00
// followed by the address bytes.
Mac macOf(const std::optional<Mac>& given, std::uint32_t address, std::size_t index) {
    Mac mac{0x02, 0x00};
    if (!given) {
        std::memcpy(mac.data() + 2, &address, 4);
        return mac;
    }
    mac = *given;
    // The last three bytes count as one 24-bit number, so a carry moves up: a given ...:00:00:ff
    // with index 1 becomes ...:00:01:00.
    const std::uint32_t tail = (std::uint32_t{mac[3]} << 16 | std::uint32_t{mac[4]} << 8 | mac[5]) +
                               static_cast<std::uint32_t>(index);
    mac[3] = static_cast<std::uint8_t>(tail >> 16);
    mac[4] = static_cast<std::uint8_t>(tail >> 8);
    mac[5] = static_cast<std::uint8_t>(tail);
    return mac;
}

ApplianceState stateOf(const Options& o, const Common& c, std::uint32_t address, std::size_t index,
                       std::size_t count) {
    ApplianceState s;
    s.address = address;
    s.serialNumber = o.serial + static_cast<std::uint32_t>(index);
    s.softwareVersion = o.version;
    // A single appliance keeps the hostname as given; in a fleet the suffixes start at 1.
    s.hostname = count > 1 ? o.hostname + "-" + std::to_string(index + 1) : o.hostname;
    s.password = o.password;
    s.openManagement = o.openManagement;
    s.netmask = c.netmask;
    s.gateway = c.gateway;
    s.dhcp = o.dhcp;
    s.committed.debug = o.debug;
    // The environment mode follows the debug option, 1 when on and 0 when off.
    s.environmentMode = o.debug ? 1 : 0;
    s.macAddress = macOf(c.mac, address, index);
    const char kernel[] = "2.6.36-vkr";
    // sizeof includes the terminator, so the zero byte is copied too.
    std::memcpy(s.kernelInfo.data(), kernel, sizeof kernel);
    return s;
}

}  // namespace

std::optional<std::vector<ApplianceState>> planFleet(const Options& options, std::string& error) {
    const auto addresses = addressesOf(options, error);
    if (!addresses) {
        return std::nullopt;
    }
    const auto common = commonOf(options, addresses->size(), error);
    if (!common) {
        return std::nullopt;
    }
    std::vector<ApplianceState> states;
    for (std::size_t i = 0; i < addresses->size(); ++i) {
        states.push_back(stateOf(options, *common, (*addresses)[i], i, addresses->size()));
    }
    return states;
}

std::unique_ptr<Fleet> Fleet::create(const Options& options, std::string& error) {
    auto states = planFleet(options, error);
    if (!states) {
        return nullptr;
    }
    std::unique_ptr<Fleet> fleet(new Fleet);
    // The fault set is built once, and every appliance gets the same one.
    const std::set<std::string> faults(options.faults.begin(), options.faults.end());
    for (auto& s : *states) {
        fleet->appliances_.push_back(std::make_unique<Appliance>(std::move(s), faults));
        // pointers_ keeps the raw pointers alongside appliances_ in the same order.
        fleet->pointers_.push_back(fleet->appliances_.back().get());
    }
    if (!options.stateFile.empty() && !fleet->attachStateFile(options.stateFile, error)) {
        return nullptr;
    }
    return fleet;
}

bool Fleet::attachStateFile(const std::string& path, std::string& error) {
    stateFile_ = std::make_unique<StateFile>(path);
    stateFile_->setAppliances({pointers_.begin(), pointers_.end()});
    // The file is written once before any appliance is attached. On failure no appliance holds it,
    // and create() returns null.
    if (!stateFile_->write(error)) {
        return false;
    }
    for (Appliance* a : pointers_) {
        a->setStateFile(stateFile_.get());
    }
    return true;
}

}  // namespace vkr::sim

// The command line turned into appliances: what is refused, with which
// reason, and how a fleet counts up from its first appliance.
#include <gtest/gtest.h>

#include <cstring>

#include "simulator/Fleet.h"
#include "tests/unit/simulator/SimTestSupport.h"

namespace vkr::sim::test {
namespace {

// Builds Options with a single address and applies an optional change, so each case states only
// what differs from the defaults.
Options withAddress(const char* address, void (*change)(Options&) = nullptr) {
    Options o;
    o.addresses = {address};
    if (change != nullptr) {
        change(o);
    }
    return o;
}

// Each case must make planFleet return nothing and leave exactly the given text in error.
TEST(Fleet, RefusesWhatDoesNotDescribeAppliancesWithTheReason) {
    struct Case {
        const char* reason;
        Options options;
    } cases[] = {
        {"not an IPv4 address: 10.0.0", withAddress("10.0.0")},
        {"not an IPv4 address: 10.0.0.1.", withAddress("10.0.0.1.")},
        {"--fleet takes exactly one --address, the first of the fleet",
         withAddress("10.0.0.1",
                     [](Options& o) {
                         // Two addresses together with --fleet are refused, as a fleet takes only
                         // its first address.
                         o.addresses.push_back("10.0.0.9");
                         o.fleet = 2;
                     })},
        {"--fleet 6 from 10.0.0.250 runs past .254",
         withAddress("10.0.0.250", [](Options& o) { o.fleet = 6; })},
        {"netmask and gateway must be IPv4 addresses",
         withAddress("10.0.0.1", [](Options& o) { o.netmask = "255.255.255"; })},
        {"netmask and gateway must be IPv4 addresses",
         withAddress("10.0.0.1", [](Options& o) { o.gateway = ""; })},
        {"not a MAC address: 02:00:00:00:00",
         withAddress("10.0.0.1", [](Options& o) { o.mac = "02:00:00:00:00"; })},
        {"not a MAC address: 02:00:00:00:00:100",
         withAddress("10.0.0.1", [](Options& o) { o.mac = "02:00:00:00:00:100"; })},
        {"not a MAC address: 02:00:00:00:00:01x",
         withAddress("10.0.0.1", [](Options& o) { o.mac = "02:00:00:00:00:01x"; })},
        {"the password has at most 15 characters",
         withAddress("10.0.0.1", [](Options& o) { o.password = std::string(16, 'p'); })},
        {"the hostname has at most 40 characters",
         withAddress("10.0.0.1", [](Options& o) { o.hostname = std::string(41, 'h'); })},
        {"the hostname has at most 40 characters",  // no room for "-10"
         withAddress("10.0.0.1",
                     [](Options& o) {
                         // 38 characters plus "-10" would be 41, one over the limit, because in a
                         // fleet the suffix counts toward the 40.
                         o.hostname = std::string(38, 'h');
                         o.fleet = 10;
                     })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string error;
        EXPECT_FALSE(planFleet(c.options, error));
        EXPECT_EQ(error, c.reason);
    }
}

// Two appliances from .253 show how address, serial, hostname and MAC each step on from the first
// appliance.
TEST(Fleet, AFleetCountsUpAddressSerialHostnameAndMac) {
    struct Case {
        const char* name;
        std::string mac;
        std::vector<wire::Mac> macs;
    } cases[] = {
        {"MAC from the address", "", {{0x02, 0x00, 10, 0, 0, 253}, {0x02, 0x00, 10, 0, 0, 254}}},
        {"MAC given, with a carry",
         "02:00:5e:00:ff:ff",
         {{0x02, 0x00, 0x5e, 0x00, 0xff, 0xff}, {0x02, 0x00, 0x5e, 0x01, 0x00, 0x00}}},
    };
    // Without a MAC, each one is 02:00 followed by the four address bytes; a given MAC is counted
    // up as one 48-bit number, so ff:ff carries into the fourth byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = withAddress("10.0.0.253");
        o.fleet = 2;  // .253 and .254: the last that fit
        o.serial = 500;
        // 38 characters plus "-1" or "-2" is exactly 40.
        o.hostname = std::string(38, 'h');
        o.mac = c.mac;
        // These options are set to check that each appliance of the fleet receives them.
        o.debug = true;
        o.dhcp = true;
        o.netmask = "255.255.0.0";
        o.gateway = "10.0.0.1";
        std::string error;
        const auto states = planFleet(o, error);
        ASSERT_TRUE(states) << error;
        ASSERT_EQ(states->size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& s = (*states)[i];
            EXPECT_EQ(s.address, ip(i == 0 ? "10.0.0.253" : "10.0.0.254"));
            // Serials count up from the one given: 500, then 501.
            EXPECT_EQ(s.serialNumber, 500 + i);
            // Hostname suffixes are numbered from 1, not from 0.
            EXPECT_EQ(s.hostname, std::string(38, 'h') + "-" + std::to_string(i + 1));
            EXPECT_EQ(s.macAddress, c.macs[i]);
            EXPECT_EQ(s.netmask, ip("255.255.0.0"));
            EXPECT_EQ(s.gateway, ip("10.0.0.1"));
            EXPECT_TRUE(s.dhcp);
            EXPECT_TRUE(s.committed.debug);
            // environmentMode is 1 for these two appliances, while the single appliance below has
            // 0.
            EXPECT_EQ(s.environmentMode, 1);
            // kernelInfo is a zero-terminated byte array, read here as a C string.
            EXPECT_STREQ(reinterpret_cast<const char*>(s.kernelInfo.data()), "2.6.36-vkr");
        }
    }

    // One appliance keeps its hostname as given, 40 characters included.
    auto one = withAddress("10.0.0.7");
    // 40 characters, the most allowed; a single appliance gets no suffix.
    one.hostname = std::string(40, 'h');
    std::string error;
    const auto states = planFleet(one, error);
    ASSERT_TRUE(states) << error;
    ASSERT_EQ(states->size(), 1u);
    EXPECT_EQ(states->front().hostname, one.hostname);
    EXPECT_EQ(states->front().environmentMode, 0);
}

}  // namespace
}  // namespace vkr::sim::test

/*
 * Tests DeviceRecord, which holds one device handle of a vendor library together with cached
 * copies of that device's settings. FakeVendorLibrary logs each call as text and can be told to
 * return a chosen status from a named function. A new record holds only the search result's
 * values. fetchDetails reads the interface configuration, IP configuration, name, environment mode
 * and kernel info in a fixed order, stopping at the first failing call and posting one "Error"
 * message to the sink. Setters call the library only when the value differs from the cache, update
 * the cache only on success and keep the status in lastSetStatus.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "FakeVendorLibrary.h"
#include "devices/DeviceTable.h"

namespace vkr::devices {
namespace {

using ::testing::ElementsAre;
using testing::FakeVendorLibrary;
using ::testing::IsEmpty;
using testing::RecordingMessageSink;

constexpr std::uint32_t kAddress = 0x0A01A8C0;  // 192.168.1.10
constexpr std::uint32_t kNetmask = 0x00FFFFFF;  // 255.255.255.0
constexpr std::uint32_t kGateway = 0x0101A8C0;  // 192.168.1.1

class DeviceRecordTest : public ::testing::Test {
protected:
    DeviceRecordTest() {
        // The leading 1 of the interface entry reappears as the second argument of the
        // getIfConfig, setIP, setNetmask, setGateway and setIPConfig calls.
        lib.ifConfig = {{1, kAddress, kNetmask, kGateway}};
        lib.dhcp = 1;
        lib.name = "clock-east";
        lib.environmentMode = 1;
        // Every value here differs from the zero or empty default of a new record, so each field
        // shows whether fetchDetails read it.
        lib.kernelInfo.bytes[0] = 4;
    }

    // A record with its details read, the call log emptied.
    DeviceRecord& fetched() {
        record.fetchDetails(sink);
        EXPECT_THAT(sink.messages, IsEmpty());
        // Clearing the call log means later expectations see only the calls made by the step under
        // test.
        lib.calls.clear();
        return record;
    }

    FakeVendorLibrary lib;
    RecordingMessageSink sink;
    // Handle 3, software version 261 and a six-byte MAC address come from the search result the
    // record is built from.
    DeviceRecord record{
        lib, 3, FakeVendorLibrary::makeResult(261, 0xC119, {0x00, 0x1b, 0xc5, 0x0a, 0xb0, 0xfe})};
};

TEST_F(DeviceRecordTest, ANewRecordKeepsTheSearchResultPrefixAndNothingElse) {
    EXPECT_EQ(record.handle(), 3);
    EXPECT_EQ(record.softwareVersion(), 261u);
    EXPECT_EQ(record.productCode(), 0xC119);
    EXPECT_EQ(formatMacAddress(record.macAddress()), "00:1B:C5:0A:B0:FE");
    // Until fetchDetails runs, every detail field is zero or empty and both structures are absent.
    EXPECT_EQ(record.hostname(), "");
    EXPECT_EQ(record.dhcpEnabled(), 0);
    EXPECT_EQ(record.environmentMode(), 0);
    EXPECT_EQ(record.serialNumber(), 0u);
    EXPECT_EQ(record.interfaceConfig(), nullptr);
    EXPECT_EQ(record.kernelInfo(), nullptr);
    EXPECT_EQ(record.address(), 0u);
}

TEST_F(DeviceRecordTest, FetchDetailsReadsEverythingInItsFixedOrder) {
    record.fetchDetails(sink);
    EXPECT_THAT(lib.calls, ElementsAre("getIfConfig(3,1)", "getIPConfig(3,255)", "getName(3)",
                                       "getEnvironmentMode(3)", "getKernelInfo(3)"));
    EXPECT_THAT(sink.messages, IsEmpty());
    EXPECT_EQ(record.address(), kAddress);
    EXPECT_EQ(record.netmask(), kNetmask);
    EXPECT_EQ(record.gateway(), kGateway);
    EXPECT_EQ(record.dhcpEnabled(), 1);
    EXPECT_EQ(record.hostname(), "clock-east");
    EXPECT_EQ(record.environmentMode(), 1);
    // Environment mode 1 is shown to the operator as "Debug".
    EXPECT_EQ(operationModeText(record.environmentMode()), std::string("Debug"));
    ASSERT_NE(record.kernelInfo(), nullptr);
    EXPECT_EQ(record.kernelInfo()->bytes[0], 4);
}

TEST_F(DeviceRecordTest, AFailedReadStopsTheFetchReportsItAndLeavesTheRestUntouched) {
    struct Case {
        const char* function;
        std::int32_t status;
        const char* message;
        std::size_t callsMade;
        std::uint32_t address;
        std::int32_t dhcp;
        const char* hostname;
        std::int32_t mode;
        bool kernelInfo;
    };
    // Each case makes one call fail. callsMade counts the calls up to and including the failing
    // one, and the other columns are what the earlier calls had filled in. For example, when
    // getName fails after three calls, the address and DHCP flag are set but the hostname stays
    // empty.
    const Case cases[] = {
        {"getIfConfig", DSC_E_SOCKET, "dsc_GetIfConfig() fail. (Socket error)", 1, 0, 0, "", 0,
         false},
        {"getIPConfig", DSC_E_FAIL, "dsc_GetIPConfig() fail. (Fail)", 2, kAddress, 0, "", 0, false},
        {"getName", DSC_E_TIMEOUT, "dsc_GetName() fail. (Timeout)", 3, kAddress, 1, "", 0, false},
        {"getEnvironmentMode", -4, "dsc_GetEnvironmentMode() fail. (Unknown)", 4, kAddress, 1,
         "clock-east", 0, false},
        {"getKernelInfo", DSC_E_NOT_LOGGED_IN, "dsc_GetKernelInfo() fail. (Not logged in)", 5,
         kAddress, 1, "clock-east", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        FakeVendorLibrary lib;
        lib.ifConfig = {{1, kAddress, kNetmask, kGateway}};
        lib.dhcp = 1;
        lib.name = "clock-east";
        lib.environmentMode = 1;
        lib.kernelInfo.bytes[0] = 4;
        lib.fail(c.function, c.status);
        // A failing call that still writes must not leak into the record.
        lib.scribbleOnFailure = true;
        RecordingMessageSink sink;
        DeviceRecord record{lib, 0, FakeVendorLibrary::makeResult()};

        record.fetchDetails(sink);

        // The message names the library function with its "dsc_" prefix followed by a status text;
        // a status with no known text, such as -4, reads "Unknown".
        EXPECT_THAT(sink.messages, ElementsAre(RecordingMessageSink::Message{c.message, "Error"}));
        EXPECT_EQ(lib.calls.size(), c.callsMade);
        // The interface configuration exists even when getIfConfig itself failed, yet its address
        // stays 0 although the failing call wrote into it.
        ASSERT_NE(record.interfaceConfig(), nullptr);
        EXPECT_EQ(record.address(), c.address);
        EXPECT_EQ(record.dhcpEnabled(), c.dhcp);
        EXPECT_EQ(record.hostname(), c.hostname);
        EXPECT_EQ(record.environmentMode(), c.mode);
        EXPECT_EQ(record.kernelInfo() != nullptr, c.kernelInfo);
        if (record.kernelInfo() != nullptr) {
            // The kernel info is present only when getKernelInfo was the call that failed, and the
            // value it scribbled is not kept.
            EXPECT_EQ(record.kernelInfo()->bytes[0], 0);
        }
    }
}

TEST_F(DeviceRecordTest, AnUnterminatedNameIsCutToFortyCharacters) {
    lib.name = std::string(60, 'n');
    record.fetchDetails(sink);
    // The 60-character name has no terminator within the name buffer, so only its first 40
    // characters are kept.
    EXPECT_EQ(record.hostname(), std::string(40, 'n'));
}

TEST_F(DeviceRecordTest, AddressSettersCallTheLibraryOnlyForAChange) {
    using Setter = std::function<bool(DeviceRecord&, std::uint32_t)>;
    struct Case {
        const char* name;
        Setter set;
        // A pointer to the matching getter lets one loop check that each setter updates only its
        // own cached field.
        std::uint32_t (DeviceRecord::*get)() const;
        std::uint32_t cached;
        const char* function;
    };
    const Case cases[] = {
        {"address", &DeviceRecord::setAddress, &DeviceRecord::address, kAddress, "setIP"},
        {"netmask", &DeviceRecord::setNetmask, &DeviceRecord::netmask, kNetmask, "setNetmask"},
        {"gateway", &DeviceRecord::setGateway, &DeviceRecord::gateway, kGateway, "setGateway"},
    };
    // This value differs from all three cached values, so it counts as a change for every setter.
    const std::uint32_t changed = 0x0B01A8C0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Without an interface configuration there is nothing to compare with.
            FakeVendorLibrary lib;
            DeviceRecord bare{lib, 0, FakeVendorLibrary::makeResult()};
            // A record whose details were never fetched has no cached configuration, so the setter
            // refuses without calling the library and creates none.
            EXPECT_FALSE(c.set(bare, changed));
            EXPECT_THAT(lib.calls, IsEmpty());
            EXPECT_EQ(bare.interfaceConfig(), nullptr);
        }
        FakeVendorLibrary lib;
        lib.ifConfig = {{1, kAddress, kNetmask, kGateway}};
        RecordingMessageSink sink;
        DeviceRecord record{lib, 3, FakeVendorLibrary::makeResult()};
        record.fetchDetails(sink);
        lib.calls.clear();

        EXPECT_FALSE(c.set(record, c.cached));
        EXPECT_THAT(lib.calls, IsEmpty());

        lib.fail(c.function, DSC_E_TIMEOUT);
        // The library is called and fails, so the cache keeps the old value and lastSetStatus
        // holds the timeout.
        EXPECT_FALSE(c.set(record, changed));
        EXPECT_EQ(lib.calls.back(),
                  std::string(c.function) + "(3,1," + std::to_string(changed) + ")");
        EXPECT_EQ((record.*c.get)(), c.cached);
        EXPECT_EQ(record.lastSetStatus(), DSC_E_TIMEOUT);

        // Setting DSC_OK as the function's result makes later calls to it succeed.
        lib.fail(c.function, DSC_OK);
        EXPECT_TRUE(c.set(record, changed));
        EXPECT_EQ((record.*c.get)(), changed);
        EXPECT_EQ(record.lastSetStatus(), DSC_OK);
        // The two calls are the failed one and the successful one; setting the same value again
        // makes no third call.
        EXPECT_EQ(lib.countCalls(c.function), 2u);
        EXPECT_FALSE(c.set(record, changed));
        EXPECT_EQ(lib.countCalls(c.function), 2u);
    }
}

TEST_F(DeviceRecordTest, SetDhcpComparesWithTheCachedState) {
    fetched();
    // The cached DHCP state is already 1 after the fetch, so no call is made.
    record.setDhcp(1);
    EXPECT_THAT(lib.calls, IsEmpty());

    lib.fail("setIPConfig", DSC_E_NOT_LOGGED_IN);
    record.setDhcp(0);
    EXPECT_THAT(lib.calls, ElementsAre("setIPConfig(3,1,0)"));
    EXPECT_EQ(record.dhcpEnabled(), 1);
    EXPECT_EQ(record.lastSetStatus(), DSC_E_NOT_LOGGED_IN);

    lib.fail("setIPConfig", DSC_OK);
    record.setDhcp(0);
    EXPECT_EQ(record.dhcpEnabled(), 0);
    EXPECT_EQ(record.lastSetStatus(), DSC_OK);
}

TEST_F(DeviceRecordTest, SetHostnameComparesByteForByte) {
    struct Case {
        std::string text;
        const char* sent;  // nullptr: no library call
    };
    const Case cases[] = {
        {"clock-east", nullptr},
        {"Clock-East", "Clock-East"},
        {"clock-east ", "clock-east "},
        {"clock", "clock"},
        {"", ""},
        // Cut where the 41-byte name ends, or where a C string would.
        {std::string(45, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {std::string("clock-east\0west", 15), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeVendorLibrary lib;
        lib.name = "clock-east";
        RecordingMessageSink sink;
        DeviceRecord record{lib, 3, FakeVendorLibrary::makeResult()};
        record.fetchDetails(sink);
        lib.calls.clear();

        const bool applied = record.setHostname(c.text);
        if (c.sent == nullptr) {
            EXPECT_FALSE(applied);
            EXPECT_THAT(lib.calls, IsEmpty());
            EXPECT_EQ(record.hostname(), "clock-east");
        } else {
            EXPECT_TRUE(applied);
            EXPECT_THAT(lib.calls, ElementsAre(std::string("setName(3,") + c.sent + ")"));
            EXPECT_EQ(record.hostname(), c.sent);
        }
    }
}

TEST_F(DeviceRecordTest, AFailedHostnameChangeKeepsTheCachedName) {
    fetched();
    lib.fail("setName", DSC_E_SOCKET);
    EXPECT_FALSE(record.setHostname("clock-west"));
    EXPECT_EQ(record.hostname(), "clock-east");
    EXPECT_EQ(record.lastSetStatus(), DSC_E_SOCKET);
    // A no-op afterwards does not keep reporting the old failure.
    EXPECT_FALSE(record.setHostname("clock-east"));
    // An unchanged name resets lastSetStatus to DSC_OK even though no call is made.
    EXPECT_EQ(record.lastSetStatus(), DSC_OK);
}

TEST_F(DeviceRecordTest, UpgradeAlwaysLogsOutAndReportsTheFirstFailure) {
    struct Case {
        std::int32_t upload;
        std::int32_t logout;
        std::int32_t result;
    };
    // The result is the upload's status when that failed, otherwise the logout's status; logout is
    // called in every case.
    for (const Case& c : {Case{DSC_OK, DSC_OK, DSC_OK}, Case{DSC_OK, DSC_E_SOCKET, DSC_E_SOCKET},
                          Case{DSC_E_BAD_PARAM, DSC_OK, DSC_E_BAD_PARAM},
                          Case{DSC_E_TIMEOUT, DSC_E_SOCKET, DSC_E_TIMEOUT}}) {
        SCOPED_TRACE(::testing::Message() << c.upload << "/" << c.logout);
        FakeVendorLibrary lib;
        lib.fail("setUpgradeTimeout", DSC_E_FAIL);  // not looked at
        lib.fail("upgradeKernel", c.upload);
        lib.fail("logout", c.logout);
        DeviceRecord record{lib, 5, FakeVendorLibrary::makeResult()};

        // A path containing a space is passed to the library unchanged.
        EXPECT_EQ(record.upgradeFirmware("/tmp/image 1.frm"), c.result);
        EXPECT_THAT(lib.calls, ElementsAre("setUpgradeTimeout(5,85000)",
                                           "upgradeKernel(5,/tmp/image 1.frm)", "logout(5)"));
    }
}

// The cut-off is 260: version 259 still asks for a password, while 260 and every later version, up
// to the largest 32-bit value, do not.
TEST(DeviceRecordUpgrade, OnlyFirmwareBefore260AsksForAPassword) {
    FakeVendorLibrary lib;
    for (const auto& [version, needs] :
         {std::pair{0u, true}, {259u, true}, {260u, false}, {261u, false}, {0xFFFFFFFFu, false}}) {
        EXPECT_EQ(
            DeviceRecord(lib, 0, FakeVendorLibrary::makeResult(version)).upgradeNeedsPassword(),
            needs)
            << version;
    }
}

TEST(DeviceRecordUpgrade, LoginAndUpgradeStopsAtARefusedLogin) {
    FakeVendorLibrary lib;
    lib.password = "s3cret";
    lib.needsLogin = true;
    lib.wrongPasswordStatus = DSC_E_NOT_LOGGED_IN;
    DeviceRecord record{lib, 2, FakeVendorLibrary::makeResult(259)};

    EXPECT_EQ(record.loginAndUpgrade("", "/fw.frm"), DSC_E_NOT_LOGGED_IN);
    // A refused login ends the sequence, so neither an upgrade nor a logout is attempted.
    EXPECT_THAT(lib.calls, ElementsAre("login(2,)"));

    lib.calls.clear();
    EXPECT_EQ(record.loginAndUpgrade("s3cret", "/fw.frm"), DSC_OK);
    EXPECT_THAT(lib.calls, ElementsAre("login(2,s3cret)", "setUpgradeTimeout(2,85000)",
                                       "upgradeKernel(2,/fw.frm)", "logout(2)"));
    // After the successful sequence the closing logout leaves no session logged in.
    EXPECT_THAT(lib.loggedIn, IsEmpty());
}

}  // namespace
}  // namespace vkr::devices

// Login and the setters through the real library against the simulator.
#include <cstring>
#include <functional>
#include <string>

#include "tests/integration/sdk/SdkTestSupport.h"

namespace vkr::test {
namespace {

// The TempDir gives each test its own state file for the simulator to write.
class SdkManagement : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(dsc_SetSearchOpt(500, 3), DSC_OK); }
    void TearDown() override { expectCleanStop(sim); }
    SimProcess sim;
    TempDir dir;
};

// Logs in and changes DHCP, address, netmask, gateway and name. Then it checks the changes through
// fresh searches and the simulator's state file, which is keyed by the new address.
TEST_F(SdkManagement, EverySetterChangesTheApplianceAndLaterSearchesSeeIt) {
    const auto state = dir.file("state.json");
    startSim(sim, "127.0.30.20", {"--password", "s3cret", "--state-file", state});
    const int32_t h = attachAt("127.0.30.20");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dsc_Login(h, "s3cret"), DSC_OK);
    // The value 1 here turns DHCP on, as flag bit 0 shows after the later search; 2 is refused in
    // the next test.
    EXPECT_EQ(dsc_SetIPConfig(h, 1, 1), DSC_OK);
    EXPECT_EQ(dsc_SetIP(h, 1, ip("127.0.30.21")), DSC_OK);
    // The handle follows the appliance to its new address.
    EXPECT_EQ(dsc_SetNetmask(h, 1, ip("255.255.254.0")), DSC_OK);
    EXPECT_EQ(dsc_SetGateway(h, 1, ip("127.0.30.1")), DSC_OK);
    EXPECT_EQ(dsc_SetName(h, "Renamed-Clock"), DSC_OK);
    EXPECT_EQ(dsc_Logout(h), DSC_OK);
    // After a logout, setters are refused again with the not-logged-in code, not a generic
    // failure.
    EXPECT_EQ(dsc_SetName(h, "after-logout"), DSC_E_NOT_LOGGED_IN);

    // With 100 ms and 2 tries, the empty search at the old address costs about 200 ms instead of
    // 1.5 s.
    ASSERT_EQ(dsc_SetSearchOpt(100, 2), DSC_OK);
    EXPECT_TRUE(search(ip("127.0.30.20")).results.empty()) << "nothing left at the old address";
    const auto outcome = search(ip("127.0.30.21"));
    ASSERT_EQ(outcome.results.size(), 1u);
    const auto& r = outcome.results[0];
    EXPECT_STREQ(r.hostname, "Renamed-Clock");
    EXPECT_EQ(r.netmask, ip("255.255.254.0"));
    EXPECT_EQ(r.gateway, ip("127.0.30.1"));
    EXPECT_NE(r.flags & 1u, 0u) << "DHCP on";

    const auto saved = SimProcess::applianceState(state, "127.0.30.21");
    ASSERT_TRUE(saved.has_value()) << "the state file follows the move";
}

// Setters are refused before login, bad passwords open no session, and out-of-range values are
// refused once logged in.
TEST_F(SdkManagement, LoginAndSessionFailures) {
    startSim(sim, "127.0.30.22", {"--password", "right"});
    const int32_t h = attachAt("127.0.30.22");
    ASSERT_GE(h, 0);
    // Without a session nothing changes and nothing is sent.
    const std::pair<const char*, std::function<int32_t()>> setters[] = {
        {"SetIPConfig", [&] { return dsc_SetIPConfig(h, 1, 1); }},
        {"SetIP", [&] { return dsc_SetIP(h, 1, ip("127.0.30.23")); }},
        {"SetNetmask", [&] { return dsc_SetNetmask(h, 1, ip("255.0.0.0")); }},
        {"SetGateway", [&] { return dsc_SetGateway(h, 1, ip("127.0.0.1")); }},
        {"SetName", [&] { return dsc_SetName(h, "x"); }},
        {"Logout", [&] { return dsc_Logout(h); }},
    };
    // Logout is in the list too, because without a session it is refused like the setters.
    for (const auto& [name, call] : setters) {
        EXPECT_EQ(call(), DSC_E_NOT_LOGGED_IN) << name;
    }
    EXPECT_EQ(dsc_Login(h, "wrong"), DSC_E_FAIL);
    EXPECT_EQ(dsc_SetName(h, "x"), DSC_E_NOT_LOGGED_IN) << "a refused login opens no session";
    // The password compare is case-sensitive: "Right" differs from "right".
    EXPECT_EQ(dsc_Login(h, "Right"), DSC_E_FAIL) << "case counts";
    EXPECT_EQ(dsc_Login(h, nullptr), DSC_E_BAD_PARAM);
    // The string is exactly 16 characters, already one too many for a password.
    EXPECT_EQ(dsc_Login(h, "sixteen-chars-xx"), DSC_E_BAD_PARAM);

    ASSERT_EQ(dsc_Login(h, "right"), DSC_OK);
    // A 40-character name is accepted and 41 is refused, so 40 is the limit.
    const std::string longest(40, 'n');
    EXPECT_EQ(dsc_SetName(h, longest.c_str()), DSC_OK);
    EXPECT_EQ(dsc_SetName(h, (longest + "n").c_str()), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_SetName(h, nullptr), DSC_E_BAD_PARAM);
    // Only 1 is accepted as a DHCP value in these tests; 2 is out of range.
    EXPECT_EQ(dsc_SetIPConfig(h, 1, 2), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_SetIP(h, 7, ip("127.0.30.23")), DSC_E_BAD_PARAM);
    // Values the appliance refuses: they would make it unreachable.
    EXPECT_EQ(dsc_SetIP(h, 1, 0), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_SetIP(h, 1, ip("224.0.0.1")), DSC_E_BAD_PARAM);
    // A netmask whose one bits are not contiguous is refused.
    EXPECT_EQ(dsc_SetNetmask(h, 1, ip("255.0.255.0")), DSC_E_BAD_PARAM);
    char name[DSC_NAME_SIZE];
    // Reading the name back shows that none of the refused calls replaced the 40-character name.
    ASSERT_EQ(dsc_GetName(h, name), DSC_OK);
    EXPECT_EQ(name, longest);
}

// With --open-management, the empty password works as well as the real one, but a wrong one is
// still refused.
TEST_F(SdkManagement, OpenManagementAlsoTakesTheEmptyPassword) {
    startSim(sim, "127.0.30.26", {"--password", "right", "--open-management"});
    const int32_t h = attachAt("127.0.30.26");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dsc_Login(h, "wrong"), DSC_E_FAIL);
    EXPECT_EQ(dsc_Login(h, "right"), DSC_OK);
    EXPECT_EQ(dsc_Login(h, ""), DSC_OK);
    EXPECT_EQ(dsc_SetName(h, "opened"), DSC_OK);
}

// Under setter-fails, login works but every setter returns E_FAIL, and reading the name back
// proves the appliance kept its hostname.
TEST_F(SdkManagement, SetterFailsFaultIsAFailureAndChangesNothing) {
    startSim(sim, "127.0.30.24", {"--fault", "setter-fails", "--hostname", "kept"});
    const int32_t h = attachAt("127.0.30.24");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dsc_Login(h, ""), DSC_OK);
    EXPECT_EQ(dsc_SetName(h, "changed"), DSC_E_FAIL);
    EXPECT_EQ(dsc_SetIP(h, 1, ip("127.0.30.25")), DSC_E_FAIL);
    char name[DSC_NAME_SIZE];
    ASSERT_EQ(dsc_GetName(h, name), DSC_OK);
    EXPECT_STREQ(name, "kept");
}

}  // namespace
}  // namespace vkr::test

// The real library against the simulator on 127.0.30.x: search at one
// address, the details, and the handle table.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/integration/sdk/SdkTestSupport.h"

namespace vkr::test {
namespace {

// Before each test the search is set to 500 ms per try with 3 tries. Afterwards a running
// simulator must stop cleanly.
class SdkSearch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(dsc_SetSearchOpt(500, 3), DSC_OK); }
    void TearDown() override { expectCleanStop(sim); }
    SimProcess sim;
};

// Checks each search field against the simulator's arguments. The MAC is expected to be 02:00
// followed by the four address bytes.
TEST_F(SdkSearch, SearchAtOneAddressReturnsAsSoonAsItAnswers) {
    startSim(sim, "127.0.30.10", {"--hostname", "lab-clock", "--version", "301"});
    const auto outcome = search(ip("127.0.30.10"));
    ASSERT_EQ(outcome.status, DSC_OK);
    ASSERT_EQ(outcome.results.size(), 1u);
    const auto& r = outcome.results[0];
    EXPECT_EQ(r.softwareVersion, 301u);
    EXPECT_EQ(r.productCode, DSC_PRODUCT_VKR7200);
    EXPECT_EQ(r.address, ip("127.0.30.10"));
    EXPECT_EQ(r.responder, ip("127.0.30.10"));
    EXPECT_STREQ(r.hostname, "lab-clock");
    const std::uint8_t mac[6] = {0x02, 0x00, 127, 0, 30, 10};
    EXPECT_EQ(std::memcmp(r.macAddress, mac, 6), 0);
    // 400 ms is under one 500 ms try, so the search ended on the first answer instead of waiting
    // out the try.
    EXPECT_LT(outcome.elapsed.count(), 400) << "a search at one address waits for one answer only";
}

// No simulator is started. With 100 ms × 2 tries the search lasts at least about 200 ms and still
// reports DSC_OK with no results.
TEST_F(SdkSearch, SilentAddressIsASearchWithoutResults) {
    ASSERT_EQ(dsc_SetSearchOpt(100, 2), DSC_OK);
    const auto outcome = search(ip("127.0.30.11"));
    EXPECT_EQ(outcome.status, DSC_OK);
    EXPECT_TRUE(outcome.results.empty());
    EXPECT_GE(outcome.elapsed.count(), 190) << "both tries waited for";
}

// A null callback, address 0, a zero timeout and zero tries are each refused as bad parameters.
TEST_F(SdkSearch, BadArgumentsAreRefused) {
    EXPECT_EQ(dsc_EnumSearch(ip("127.0.30.12"), nullptr), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_EnumSearch(0, collect), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_SetSearchOpt(0, 3), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_SetSearchOpt(500, 0), DSC_E_BAD_PARAM);
}

// Reads every detail of an attached appliance and then checks the handle rules: slots that are out
// of range, free or detached are refused.
TEST_F(SdkSearch, DetailsOfAnAttachedAppliance) {
    startSim(sim, "127.0.30.13",
             {"--hostname", "rack-7", "--netmask", "255.255.0.0", "--gateway", "127.0.0.1",
              "--dhcp", "--debug"});
    const int32_t h = attachAt("127.0.30.13");
    ASSERT_GE(h, 0);

    dsc_InterfaceConfig config{};
    uint32_t link = 0;
    ASSERT_EQ(dsc_GetIfConfig(h, 1, &link, &config), DSC_OK);
    // Words 1 to 3 hold the address, the netmask and the gateway, in that order.
    EXPECT_EQ(config.words[1], ip("127.0.30.13"));
    EXPECT_EQ(config.words[2], ip("255.255.0.0"));
    EXPECT_EQ(config.words[3], ip("127.0.0.1"));
    int32_t dhcp = 0;
    ASSERT_EQ(dsc_GetIPConfig(h, 255, &dhcp), DSC_OK);
    EXPECT_NE(dhcp, 0);
    char name[DSC_NAME_SIZE];
    // The buffer is filled with 'x' so that STREQ passing proves the library wrote the terminating
    // zero.
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(dsc_GetName(h, name), DSC_OK);
    EXPECT_STREQ(name, "rack-7");
    int32_t mode = 0;
    ASSERT_EQ(dsc_GetEnvironmentMode(h, &mode), DSC_OK);
    EXPECT_NE(mode, 0);
    dsc_KernelInfo kernel{};
    ASSERT_EQ(dsc_GetKernelInfo(h, &kernel), DSC_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(kernel.bytes), "2.6.36-vkr");

    // Arguments the library refuses before sending anything.
    EXPECT_EQ(dsc_GetIfConfig(h, 2, &link, &config), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_GetIfConfig(h, 1, &link, nullptr), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_GetIPConfig(h, 255, nullptr), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_GetName(h, nullptr), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_GetName(h + 1, name), DSC_E_BAD_PARAM) << "a free slot";
    // DSC_MAX_HANDLES is one past the last slot index, and -1 is below the first.
    EXPECT_EQ(dsc_GetName(DSC_MAX_HANDLES, name), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_GetName(-1, name), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_Detach(h), DSC_OK);
    EXPECT_EQ(dsc_GetName(h, name), DSC_E_BAD_PARAM) << "detached";
    // Detaching twice is refused, so a handle frees its slot only once.
    EXPECT_EQ(dsc_Detach(h), DSC_E_BAD_PARAM);
}

// The library may be called from several threads at once: calls on one
// handle run side by side while other slots come and go.
TEST_F(SdkSearch, CallsFromSeveralThreadsAtOnce) {
    startSim(sim, "127.0.30.15", {"--hostname", "shared"});
    const int32_t h = attachAt("127.0.30.15");
    ASSERT_GE(h, 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                char name[DSC_NAME_SIZE];
                if (dsc_GetName(h, name) != DSC_OK || std::strcmp(name, "shared") != 0) {
                    ++failures;
                }
            }
        });
    }
    threads.emplace_back([&] {
        // A result with only the address filled in is enough to attach, so no search is needed
        // here.
        dsc_SearchResult r{};
        r.address = ip("127.0.30.15");
        for (int i = 0; i < 200; ++i) {
            int32_t other = -1;
            // h stays occupied the whole time, so a new slot equal to h would mean two handles
            // share one slot.
            if (dsc_Attach(&r, &other) != DSC_OK || other == h || dsc_Detach(other) != DSC_OK) {
                ++failures;
            }
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// Handles are slot indexes, lowest free first, and run out after 255.
TEST(SdkHandles, LowestFreeSlotFirstAndAllocationFailureWhenFull) {
    dsc_SearchResult r{};
    r.address = ip("127.0.30.14");
    for (int32_t i = 0; i < DSC_MAX_HANDLES; ++i) {
        int32_t h = -1;
        ASSERT_EQ(dsc_Attach(&r, &h), DSC_OK);
        ASSERT_EQ(h, i);
    }
    int32_t h = -1;
    EXPECT_EQ(dsc_Attach(&r, &h), DSC_E_NO_MEMORY);
    // Slot 7 is freed before slot 3, yet the next attach takes 3, so the lowest free index wins
    // regardless of the order of freeing.
    ASSERT_EQ(dsc_Detach(7), DSC_OK);
    ASSERT_EQ(dsc_Detach(3), DSC_OK);
    ASSERT_EQ(dsc_Attach(&r, &h), DSC_OK);
    EXPECT_EQ(h, 3);
    ASSERT_EQ(dsc_Attach(&r, &h), DSC_OK);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(dsc_Attach(nullptr, &h), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_Attach(&r, nullptr), DSC_E_BAD_PARAM);
    // Frees every slot again. The first attach here expects index 0, which holds only if the table
    // starts empty.
    for (int32_t i = 0; i < DSC_MAX_HANDLES; ++i) {
        ASSERT_EQ(dsc_Detach(i), DSC_OK);
    }
}

}  // namespace
}  // namespace vkr::test

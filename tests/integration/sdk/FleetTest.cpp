// A broadcast search of 254 simulated appliances. It runs in a child process
// inside a network namespace of its own (a bridge vkr0 with 10.77.0.0/24), so
// the machine's own network never sees the broadcast. Needs root.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "tests/integration/sdk/SdkTestSupport.h"
#include "tests/support/PrivateNetwork.h"

namespace vkr::test {
namespace {

constexpr int kFleet = 254;

// The child's work; its findings go to out, one "key value" per line.
int searchFleet(FILE* out) {
    SimProcess sim;
    if (!sim.start({"--address", "10.77.0.1", "--fleet", std::to_string(kFleet)},
                   std::chrono::seconds(60))) {
        std::fprintf(out, "error %s\n", sim.error().c_str());
        return 1;
    }
    dsc_SetSearchOpt(500, 3);
    const auto outcome = search(DSC_BROADCAST);
    std::set<std::string> macs;
    std::set<std::uint32_t> addresses;
    int onInterface = 0;
    for (const auto& r : outcome.results) {
        macs.insert(std::string(reinterpret_cast<const char*>(r.macAddress), 6));
        addresses.insert(r.responder);
        onInterface += r.interfaceAddress == ip("10.77.0.1") ? 1 : 0;
    }
    std::fprintf(out, "status %d\nfound %zu\nmacs %zu\naddresses %zu\ninterface %d\nms %lld\n",
                 outcome.status, outcome.results.size(), macs.size(), addresses.size(), onInterface,
                 static_cast<long long>(outcome.elapsed.count()));
    sim.stop();
    return 0;
}

TEST(SdkFleet, BroadcastFindsAllAppliancesOnceWithTheirInterface) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to create a private network namespace for the broadcast";
    }
    ASSERT_FALSE(SimProcess::defaultPath().empty()) << "VKR_SIM is not set";
    auto outcome = runInPrivateNetwork({{"vkr0", "10.77.0.", kFleet}}, searchFleet);
    if (outcome.skipped) {
        GTEST_SKIP() << outcome.text;
    }
    ASSERT_TRUE(outcome.ok) << outcome.text;
    auto& got = outcome.values;
    EXPECT_EQ(got["status"], DSC_OK);
    EXPECT_EQ(got["found"], kFleet) << "each appliance handed over once";
    EXPECT_EQ(got["macs"], kFleet);
    EXPECT_EQ(got["addresses"], kFleet);
    EXPECT_EQ(got["interface"], kFleet) << "answers carry the interface they came in on";
    RecordProperty("search_ms", std::to_string(got["ms"]));
}

}  // namespace
}  // namespace vkr::test

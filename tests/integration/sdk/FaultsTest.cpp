// Lost, late, duplicated and garbage datagrams: the library retries, takes
// each answer once and ignores what does not validate.
#include <cstring>

#include "tests/integration/sdk/SdkTestSupport.h"

namespace vkr::test {
namespace {

// Each row names one simulator fault mode, gives it its own loopback address, and sets a lower
// bound on how long the search may take.
struct FaultCase {
    const char* fault;
    const char* address;
    // With the fixture's 300 ms per try, a lost first answer means the answer to the second try
    // comes after about 300 ms; 290 leaves 10 ms for timer slack.
    long minMs;  // the search took at least this long (a retry was needed)
};

// Makes gtest show a failing parameter by its fault name rather than as raw struct bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.fault;
}

// Before each case, the search is set to 300 ms per try with 3 tries; afterwards the simulator
// must stop with exit code 0 if it is still running.
class SdkFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { ASSERT_EQ(dsc_SetSearchOpt(300, 3), DSC_OK); }
    void TearDown() override { expectCleanStop(sim); }
    SimProcess sim;
};

// After a faulty search, the same handle must still work for a getter, a login, a setter and a
// logout against the faulty simulator.
TEST_P(SdkFaults, SearchAndDetailsStillWork) {
    const auto& c = GetParam();
    startSim(sim, c.address, {"--fault", c.fault, "--hostname", "faulty"});
    const auto outcome = search(ip(c.address));
    ASSERT_EQ(outcome.status, DSC_OK);
    ASSERT_EQ(outcome.results.size(), 1u) << "one appliance, handed over once";
    EXPECT_EQ(outcome.results[0].productCode, DSC_PRODUCT_VKR7200);
    EXPECT_GE(outcome.elapsed.count(), c.minMs);
    // 3 tries of 300 ms give 900 ms, so staying under it means an answer was taken before the last
    // try ran out.
    EXPECT_LT(outcome.elapsed.count(), 900) << "answered within the tries";
    int32_t h = -1;
    ASSERT_EQ(dsc_Attach(&outcome.results[0], &h), DSC_OK);
    char name[DSC_NAME_SIZE];
    ASSERT_EQ(dsc_GetName(h, name), DSC_OK);
    EXPECT_STREQ(name, "faulty");
    // The simulator is started without --password here, and the empty password is accepted.
    ASSERT_EQ(dsc_Login(h, ""), DSC_OK);
    EXPECT_EQ(dsc_SetName(h, "renamed"), DSC_OK);
    ASSERT_EQ(dsc_GetName(h, name), DSC_OK);
    EXPECT_STREQ(name, "renamed");
    EXPECT_EQ(dsc_Logout(h), DSC_OK)
        << "a retried logout is not refused for the session it just closed";
    EXPECT_EQ(dsc_Detach(h), DSC_OK);
}

// Lost and late answers need a second try, hence 290 ms. A duplicate or garbage datagram still
// comes with a valid answer to the first try, hence no lower bound.
INSTANTIATE_TEST_SUITE_P(Datagrams, SdkFaults,
                         ::testing::Values(FaultCase{"no-answer", "127.0.30.30", 290},
                                           FaultCase{"late-answer", "127.0.30.31", 290},
                                           FaultCase{"duplicate-answer", "127.0.30.32", 0},
                                           FaultCase{"garbage", "127.0.30.33", 0}),
                         [](const auto& info) {
                             // Parameter names may hold only letters, digits and underscores, so
                             // "no-answer" becomes "noanswer".
                             std::string name = info.param.fault;
                             std::erase(name, '-');
                             return name;
                         });

// Under name-fails, only GetName times out; another call on the same handle still succeeds.
TEST(SdkFaultModes, NameFailsIsATimeOutOfThatCallOnly) {
    ASSERT_EQ(dsc_SetSearchOpt(100, 3), DSC_OK);
    SimProcess sim;
    startSim(sim, "127.0.30.34", {"--fault", "name-fails"});
    const int32_t h = attachAt("127.0.30.34");
    ASSERT_GE(h, 0);
    // The buffer is filled first to show that a failed call writes nothing into it.
    char name[DSC_NAME_SIZE] = "untouched";
    EXPECT_EQ(dsc_GetName(h, name), DSC_E_TIMEOUT);
    EXPECT_STREQ(name, "untouched");
    int32_t mode = -1;
    EXPECT_EQ(dsc_GetEnvironmentMode(h, &mode), DSC_OK);
    expectCleanStop(sim);
}

// A product code other than VKR-7200 still reaches the callback, so filtering by product is up to
// the caller.
TEST(SdkFaultModes, ForeignProductIsStillHandedToTheCallback) {
    ASSERT_EQ(dsc_SetSearchOpt(300, 3), DSC_OK);
    SimProcess sim;
    startSim(sim, "127.0.30.35", {"--fault", "foreign-product"});
    const auto outcome = search(ip("127.0.30.35"));
    ASSERT_EQ(outcome.results.size(), 1u);
    EXPECT_NE(outcome.results[0].productCode, DSC_PRODUCT_VKR7200);
    expectCleanStop(sim);
}

}  // namespace
}  // namespace vkr::test

// Soak: 1,000 open/close cycles of a configuration and 200 searches at one
// address against one simulator, through the real chain. Descriptors and
// threads must be back at their starting counts, and resident memory may not
// grow by more than kRssBoundKiB once the first cycles have warmed up the
// allocator (in a build without sanitizers). The figures go to the test's output and to its XML
// properties; docs/reliability.md quotes them. Address 127.0.71.10.
#include <cstdio>

#include "ReliabilitySupport.h"

namespace vkr::reliability {
namespace {

using config::Control;

// Under the sanitizers the runtime keeps freed memory (ASan's quarantine) and
// shadow memory grows with use, so resident memory is bounded only without.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryBounded = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryBounded = false;
#else
constexpr bool kMemoryBounded = true;
#endif
#else
constexpr bool kMemoryBounded = true;
#endif

constexpr int kCycles = 1000;
constexpr int kSearches = 200;
constexpr int kWarmUpCycles = 50;
constexpr long kRssBoundKiB = 1024;
const std::string kAddress = "127.0.71.10";

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::SimProcess::defaultPath().empty()) {
            GTEST_SKIP() << "VKR_SIM is set by ctest";
        }
    }

    // The search command at one address: enumeration, then the details.
    void search() {
        ASSERT_EQ(c.search(kAddress), DSC_OK);
        ASSERT_EQ(c.table.count(), 1u);
        ASSERT_EQ(c.table.fetchAllDetails(c.sink), std::vector<std::size_t>{0});
        ASSERT_TRUE(c.shell.messages.empty()) << c.shell.messages[0].text;
    }

    // Opens the configuration, waits for the settings report, closes it.
    void cycle() {
        devices::DeviceRecord* record = c.table.lookup(0);
        c.view.texts.erase(Control::serialField);
        c.shell.typedPassword = "pw";
        c.workflow.openConfiguration(record);
        ASSERT_TRUE(
            c.shell.drainUntil([&] { return !c.view.text(Control::serialField).empty(); }, 5s));
        ASSERT_TRUE(c.view.visible);
        c.view.listener->notifyCancel();
        ASSERT_FALSE(c.connection.connected());
        c.shell.drain();
        // What the test's fakes record would grow with the cycles; the client's
        // own memory is what is measured.
        c.log.clear();
        c.shell.messages.clear();
    }

    Chain c{std::chrono::milliseconds(5000)};
};

TEST_F(Soak, OpenCloseCyclesAndSearchesLeaveNothingBehind) {
    ASSERT_TRUE(c.sim.start({"--address", kAddress, "--password", "pw", "--serial", "513"}))
        << c.sim.error();
    ASSERT_NO_FATAL_FAILURE(search());
    const Resources start = Resources::now();

    const auto begin = Clock::now();
    long warmRss = 0;
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_NO_FATAL_FAILURE(cycle()) << "cycle " << i;
        if (i + 1 == kWarmUpCycles) {
            EXPECT_EQ(Resources::now(), start);
            warmRss = residentKiB();
        }
    }
    const auto cyclesDone = Clock::now();
    for (int i = 0; i < kSearches; ++i) {
        ASSERT_NO_FATAL_FAILURE(search()) << "search " << i;
    }
    const auto searchesDone = Clock::now();
    const long endRss = residentKiB();
    const Resources end = Resources::now();

    EXPECT_EQ(end, start);
    if (kMemoryBounded) {
        EXPECT_LE(endRss - warmRss, kRssBoundKiB)
            << "resident memory grew from " << warmRss << " KiB to " << endRss << " KiB";
    }

    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto cycleMs = duration_cast<milliseconds>(cyclesDone - begin).count();
    const auto searchMs = duration_cast<milliseconds>(searchesDone - cyclesDone).count();
    std::printf(
        "soak: %d cycles in %lld ms (%.2f ms each), %d searches in %lld ms (%.2f ms each)\n"
        "soak: descriptors %ld -> %ld, threads %ld -> %ld, VmRSS %ld KiB after %d cycles, "
        "%ld KiB at the end (%+ld KiB)\n",
        kCycles, static_cast<long long>(cycleMs), double(cycleMs) / kCycles, kSearches,
        static_cast<long long>(searchMs), double(searchMs) / kSearches, start.fds, end.fds,
        start.threads, end.threads, warmRss, kWarmUpCycles, endRss, endRss - warmRss);
    RecordProperty("cycle_ms", std::to_string(cycleMs));
    RecordProperty("search_ms", std::to_string(searchMs));
    RecordProperty("rss_growth_kib", std::to_string(endRss - warmRss));
    EXPECT_EQ(c.sim.stop(), 0) << c.sim.stderrText();
}

}  // namespace
}  // namespace vkr::reliability

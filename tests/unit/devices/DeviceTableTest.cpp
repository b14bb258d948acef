/*
 * Tests DeviceTable against the scripted fake library: enumerate sets the search options, runs the
 * search and stores each attached result in a slot indexed by the handle attach gave. lookup,
 * count, noneFound, fetchAllDetails, clear and the destructor are checked against the fake's call
 * log and its set of attached handles. The fixture builds one fake and one table bound to it.
 * found(n) queues results, and lib.handles scripts which handles attach hands out. Because the
 * fake runs the search callback even when the search status fails, a test can see records kept
 * after a failing search.
 */
#include "devices/DeviceTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeVendorLibrary.h"

namespace vkr::devices {
namespace {

using ::testing::ElementsAre;
using testing::FakeVendorLibrary;
using ::testing::IsEmpty;
using testing::RecordingMessageSink;

class DeviceTableTest : public ::testing::Test {
protected:
    // Results whose software versions 1000, 1001, ... tell them apart.
    void found(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // Only results are queued here; handles still come from lib.handles and then from the
            // fake's own counter, so with no handle script result i gets handle i.
            lib.results.push_back(
                FakeVendorLibrary::makeResult(static_cast<std::uint32_t>(1000 + i)));
        }
    }

    FakeVendorLibrary lib;
    // Declared after lib, so the table is built after the fake and destroyed before it; the
    // table's destructor detaches through lib, as the lifetime test checks.
    DeviceTable table{lib};
};

TEST_F(DeviceTableTest, EnumerateSetsTheSearchOptionsThenSearchesAndGivesTheSearchStatus) {
    found(1);
    // The fake draws enumSearch's status before running the callbacks, so the one result is still
    // attached though the search reports a timeout.
    lib.fail("enumSearch", DSC_E_TIMEOUT);
    EXPECT_EQ(table.enumerate(0x0100007Fu), DSC_E_TIMEOUT);
    // The options are set before the search, and attach runs from inside the search callback; the
    // target reaches the library unchanged, logged in decimal (0x0100007F is 16777343).
    EXPECT_THAT(lib.calls, ElementsAre("setSearchOpt(500,3)", "enumSearch(16777343)", "attach()"));
    // A record stored before the failure stays listed.
    EXPECT_EQ(table.count(), 1u);
    EXPECT_NE(table.lookup(0), nullptr);
}

TEST_F(DeviceTableTest, HandlesZeroToTwoFillTheFirstThreeSlots) {
    found(3);
    ASSERT_EQ(table.enumerate(kBroadcastTarget), DSC_OK);
    // calls[0] is the setSearchOpt call, so calls[1] is the search itself, with the target logged
    // in decimal.
    EXPECT_EQ(lib.calls[1], "enumSearch(4294967295)");
    EXPECT_EQ(table.count(), 3u);
    // The fake records the callback's return for each result; 1 comes back for each stored one.
    EXPECT_THAT(lib.callbackReturns, ElementsAre(1, 1, 1));

    const std::pair<long long, std::uint32_t> present[] = {{0, 1000}, {1, 1001}, {2, 1002}};
    for (const auto& [index, version] : present) {
        ASSERT_NE(table.lookup(index), nullptr) << index;
        EXPECT_EQ(table.lookup(index)->handle(), index);
        EXPECT_EQ(table.lookup(index)->softwareVersion(), version);
    }
    // 3 is an unfilled slot and 254 the last slot, empty here; 255 and up, and negatives, lie
    // outside. -4294967296 would become 0, a filled slot, if cut to 32 bits, so lookup must reject
    // it before any narrowing.
    for (long long index : {3LL, 254LL, 255LL, 256LL, -1LL, -4294967296LL}) {
        EXPECT_EQ(table.lookup(index), nullptr) << index;
    }
}

TEST_F(DeviceTableTest, TheLastSlotIsReachable) {
    lib.handles = {254};
    found(1);
    table.enumerate(kBroadcastTarget);
    ASSERT_NE(table.lookup(254), nullptr);
    EXPECT_EQ(table.lookup(254)->handle(), 254);
}

TEST_F(DeviceTableTest, SkipsNullAndForeignResultsAndFailedAttachments) {
    EXPECT_EQ(table.onSearchResult(nullptr), DeviceTable::SearchReply::NoResult);

    // Each of these codes differs from makeResult's default product code: the result is reported
    // Seen but never attached, so the fake logs no call.
    for (std::uint16_t product : {0x0000, 0xC118, 0xC11A, 0x19C1, 0xFFFF}) {
        const auto foreign = FakeVendorLibrary::makeResult(300, product);
        EXPECT_EQ(table.onSearchResult(&foreign), DeviceTable::SearchReply::Seen) << product;
    }
    EXPECT_THAT(lib.calls, IsEmpty());

    const auto result = FakeVendorLibrary::makeResult();
    // With attach failing the table gets no handle, stores nothing, and a successful search still
    // counts as finding none.
    lib.fail("attach", DSC_E_NO_MEMORY);
    EXPECT_EQ(table.onSearchResult(&result), DeviceTable::SearchReply::Seen);
    EXPECT_EQ(table.count(), 0u);
    EXPECT_TRUE(table.noneFound(DSC_OK));
}

TEST_F(DeviceTableTest, AHandleOutsideTheSlotsIsDetachedAndNotCounted) {
    for (std::int32_t handle : {255, 256, -1, INT32_MIN}) {
        // The log is cleared and the handle script reset each round, so ElementsAre sees only this
        // attempt and attach returns exactly this value.
        lib.calls.clear();
        lib.handles = {handle};
        const auto result = FakeVendorLibrary::makeResult();
        EXPECT_EQ(table.onSearchResult(&result), DeviceTable::SearchReply::Seen);
        EXPECT_THAT(lib.calls, ElementsAre("attach()", "detach(" + std::to_string(handle) + ")"));
        EXPECT_EQ(table.count(), 0u);
    }
    // Every out-of-range handle was detached again, so the fake holds none.
    EXPECT_THAT(lib.attached, IsEmpty());
}

TEST_F(DeviceTableTest, AHandleGivenTwiceKeepsTheLaterRecordAndCountsBoth) {
    // Both results get handle 0, so the second record takes the slot of the first.
    lib.handles = {0, 0};
    found(2);
    table.enumerate(kBroadcastTarget);

    // count is expected to reach 2 though only slot 0 holds a record.
    EXPECT_EQ(table.count(), 2u);
    ASSERT_NE(table.lookup(0), nullptr);
    EXPECT_EQ(table.lookup(0)->softwareVersion(), 1001u);
    EXPECT_EQ(table.lookup(1), nullptr);
    // The handle belongs to the later attachment: detaching the displaced
    // record would cut the one still listed off the library.
    EXPECT_EQ(lib.countCalls("detach"), 0u);

    RecordingMessageSink sink;
    // Details are fetched per listed slot, so only slot 0 is visited and getIfConfig runs once.
    EXPECT_THAT(table.fetchAllDetails(sink), ElementsAre(0u));
    EXPECT_EQ(lib.countCalls("getIfConfig"), 1u);

    table.clear();
    EXPECT_EQ(lib.countCalls("detach"), 1u);
}

TEST_F(DeviceTableTest, NoneFoundOnlyForASuccessfulEmptySearch) {
    struct Case {
        std::int32_t status;
        std::size_t found;
        bool noneFound;
    };
    // The {DSC_OK, 0} and {0, 0} cases expect opposite answers, so status 0 is a different value
    // from DSC_OK, and a zero status with no results is not a successful empty search.
    for (const Case& c : {Case{DSC_OK, 0, true}, Case{DSC_E_TIMEOUT, 0, false}, Case{0, 0, false},
                          Case{DSC_OK, 1, false}}) {
        // A fresh fake and table per case shadow the fixture's, so no case sees records or log
        // entries left by another.
        FakeVendorLibrary lib;
        DeviceTable table{lib};
        for (std::size_t i = 0; i < c.found; ++i) {
            lib.results.push_back(FakeVendorLibrary::makeResult());
        }
        // fail with DSC_OK just makes the search succeed; with a failing status the queued result
        // still reaches the callback.
        lib.fail("enumSearch", c.status);
        EXPECT_EQ(table.noneFound(table.enumerate(kBroadcastTarget)), c.noneFound)
            << c.status << " " << c.found;
    }
}

TEST_F(DeviceTableTest, FetchAllDetailsVisitsTheCountedSlotsInOrderAndReportsEachFailure) {
    // attach gives 2, 0, 1 in that order, yet the slots come back in ascending order.
    lib.handles = {2, 0, 1};
    found(3);
    table.enumerate(kBroadcastTarget);
    // Every getName now fails, once per slot, which the three messages account for.
    lib.fail("getName", DSC_E_TIMEOUT);

    RecordingMessageSink sink;
    EXPECT_THAT(table.fetchAllDetails(sink), ElementsAre(0u, 1u, 2u));
    EXPECT_THAT(lib.calls, ::testing::Contains("getIfConfig(0,1)"));
    EXPECT_EQ(sink.messages.size(), 3u);
}

TEST_F(DeviceTableTest, ClearDetachesEveryRecordAndEmptiesTheTable) {
    lib.handles = {0, 1, 7};
    found(3);
    table.enumerate(kBroadcastTarget);
    // The search's calls are dropped so only the detaches from clear remain to check.
    lib.calls.clear();

    table.clear();
    EXPECT_THAT(lib.calls, ElementsAre("detach(0)", "detach(1)", "detach(7)"));
    EXPECT_EQ(table.count(), 0u);
    for (long long index : {0, 1, 7}) {
        EXPECT_EQ(table.lookup(index), nullptr);
    }

    // A new search starts from an empty table.
    lib.results.resize(1);
    table.enumerate(kBroadcastTarget);
    EXPECT_EQ(table.count(), 1u);
}

TEST(DeviceTableLifetime, DestroyingTheTableDetachesWhatItHolds) {
    FakeVendorLibrary lib;
    lib.results = {FakeVendorLibrary::makeResult(), FakeVendorLibrary::makeResult()};
    {
        DeviceTable table{lib};
        table.enumerate(kBroadcastTarget);
        // Both attachments are live in the fake while the table exists.
        EXPECT_EQ(lib.attached.size(), 2u);
    }
    EXPECT_THAT(lib.attached, IsEmpty());
}

}  // namespace
}  // namespace vkr::devices

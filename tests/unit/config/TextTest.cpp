// The operator's texts read at Save, and the debug text's size limit.
#include <gtest/gtest.h>

#include <cstring>

#include "config/AddressText.h"
#include "config/DebugLog.h"

namespace vkr::config {
namespace {

TEST(AddressText, IntervalTable) {
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"", 0u},
        {"0", 0u},
        {"300", 300u},
        {"65535", 65535u},
        {"000065535", 65535u},
        {"65536", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"12 ", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseInterval(text), expected) << '"' << text << '"';
    }
}

TEST(DebugLog, DropsTheOldestLinesToStayWithinTheLimit) {
    DebugLog log(20);
    EXPECT_EQ(log.append("aaaa"), 0u);    // 6
    EXPECT_EQ(log.append("bbbb"), 0u);    // 12
    EXPECT_EQ(log.append("cccccc"), 0u);  // 20: exactly at the limit
    EXPECT_EQ(log.text(), "aaaa\r\nbbbb\r\ncccccc\r\n");
    EXPECT_EQ(log.append("dd"), 1u);  // 24 would pass it: the oldest goes
    EXPECT_EQ(log.text(), "bbbb\r\ncccccc\r\ndd\r\n");
    EXPECT_EQ(log.size(), log.text().size());
    EXPECT_EQ(log.append("eeeeeeeeeeeeeeeee"), 3u);  // 19: everything else goes
    EXPECT_EQ(log.text(), "eeeeeeeeeeeeeeeee\r\n");
    EXPECT_EQ(log.append(std::string(30, 'f')), 1u);  // longer than the limit: its end is kept
    EXPECT_EQ(log.text(), std::string(18, 'f') + "\r\n");
    log.clear();
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(log.size(), 0u);
}

TEST(DebugLog, DefaultLimitHoldsFiveMebicharacters) {
    DebugLog log;
    const std::string line(126, 'x');  // 128 with its line end
    for (int i = 0; i < 40960; ++i) {
        ASSERT_EQ(log.append(line), 0u);
    }
    EXPECT_EQ(log.size(), 5242880u);
    EXPECT_EQ(log.append("y"), 1u);
    EXPECT_LE(log.size(), kDebugTextLimit);
}

}  // namespace
}  // namespace vkr::config

#include "platform/clock/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace vurn::platform {
namespace {

// Agrees with the C library's own local time, including before the epoch.
TEST(LocalTimeTest, MatchesTheSystemLocalTime) {
  for (const std::int64_t ms : {std::int64_t{1734510600000}, std::int64_t{-1}, std::int64_t{0}}) {
    auto t = local_date_time(ms);
    ASSERT_TRUE(t);
    const std::time_t seconds = ms >= 0 ? ms / 1000 : -1;
    std::tm tm{};
    ASSERT_TRUE(localtime_r(&seconds, &tm));
    EXPECT_EQ(t->month, tm.tm_mon + 1);
    EXPECT_EQ(t->day, tm.tm_mday);
    EXPECT_EQ(t->hour, tm.tm_hour);
    EXPECT_EQ(t->minute, tm.tm_min);
  }
}

}  // namespace
}  // namespace vurn::platform

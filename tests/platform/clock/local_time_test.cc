#include "platform/clock/local_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "support/zone_scope.h"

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

// Each change of the zone's rules to the second, beside the offset the span
// starts with; a span with no change is one stretch.
TEST(LocalTimeTest, OffsetsFollowTheSystemZoneRulesToTheSecond) {
  constexpr std::int64_t kJan2026 = 1767225600000;  // 2026-01-01 00:00 UTC
  constexpr std::int64_t kJan2027 = 1798761600000;
  struct Case {
    const char* zone;
    std::int64_t from, to;
    std::vector<UtcOffsetSpan> want;
  };
  const Case cases[] = {
      {"America/New_York", kJan2026, kJan2027,
       {{kJan2026, -18000}, {1772953200000, -14400}, {1793512800000, -18000}}},
      // Kazakhstan's move to +05 on 2024-03-01, which older zone data lacks.
      {"Asia/Almaty", 1704067200000, kJan2026, {{1704067200000, 21600}, {1709229600000, 18000}}},
      {"Asia/Almaty", kJan2026, kJan2027, {{kJan2026, 18000}}},
      // Fiji keeps +12 all year since 2023.
      {"Pacific/Fiji", kJan2026, kJan2027, {{kJan2026, 43200}}},
      // A start that is not a whole second, and an end inside a sample.
      {"America/New_York", kJan2026 + 1, 1772953200000 + 1, {{kJan2026 + 1, -18000}, {1772953200000, -14400}}},
  };
  for (const Case& c : cases) {
    vurn::testing::ZoneScope zone(c.zone);
    EXPECT_EQ(utc_offsets(c.from, c.to), c.want) << c.zone << " from " << c.from;
  }
}

}  // namespace
}  // namespace vurn::platform

// The snapshot's clock section and quiet hours under a zone whose rules
// changed lately (Kazakhstan moved from +06 to +05 in 2024): local times
// follow the system's zone files.

#include "app/snapshot/local_clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain/json/text_writer.h"
#include "support/zone_scope.h"

namespace vurn::app::snapshot {
namespace {

// 2026-12-31 18:30 UTC: 23:30 in Almaty by the system's rules (00:30 the next
// day by older zone data).
constexpr std::int64_t kAlmatyEvening = 1798741800000;

TEST(LocalClockTest, QuietHoursHoldByTheSystemsLocalTime) {
  vurn::testing::ZoneScope zone("Asia/Almaty");
  struct Case {
    bool enabled;
    const char* start;
    const char* end;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {true, "23:00", "00:00", "00:00"},
      {true, "23:30", "23:31", "23:31"},      // the start is in force
      {true, "22:00", "23:30", std::nullopt},  // the end is not
      {true, "00:00", "01:00", std::nullopt},  // in force only by the older rules
      {true, "22:00", "06:00", "06:00"},       // across midnight
      {false, "23:00", "00:00", std::nullopt},
      {true, "22:00", "22:00", std::nullopt},  // equal times are never quiet
  };
  for (const Case& c : cases) {
    domain::model::Settings settings;
    settings.quiet_schedule_enabled = c.enabled;
    settings.quiet_start = c.start;
    settings.quiet_end = c.end;
    EXPECT_EQ(quiet_until(settings, kAlmatyEvening), c.want) << c.start << "–" << c.end << " on: " << c.enabled;
  }
}

TEST(LocalClockTest, TheClockGivesTheOffsetNowAndEveryChangeInItsSpan) {
  {
    vurn::testing::ZoneScope zone("Asia/Almaty");
    const LocalClock clock = local_clock_at(kAlmatyEvening);
    EXPECT_EQ(clock.offset_seconds, 18000);
    // Two years back is after the move of 2024-03-01: +05 all through.
    EXPECT_EQ(clock.offsets, (std::vector<ClockSpan>{{kAlmatyEvening - kClockPastMs, 18000}}));
    EXPECT_EQ(domain::json::to_text(local_clock_value(kAlmatyEvening)),
              "{\"offset_seconds\":18000,\"offsets\":[{\"from\":" + std::to_string(kAlmatyEvening - kClockPastMs) +
                  ",\"offset_seconds\":18000}]}");
  }
  {
    // Summer time ahead and behind: the offset now is the winter one.
    vurn::testing::ZoneScope zone("America/New_York");
    const LocalClock clock = local_clock_at(kAlmatyEvening);
    EXPECT_EQ(clock.offset_seconds, -18000);
    ASSERT_EQ(clock.offsets.size(), 1u + 2 * 2 + 2);  // the start, two changes a year back and ahead
    EXPECT_EQ(clock.offsets[clock.offsets.size() - 2], (ClockSpan{1805007600000, -14400}));  // 2027-03-14 07:00 UTC
    EXPECT_EQ(clock.offsets.back(), (ClockSpan{1825567200000, -18000}));                     // 2027-11-07 06:00 UTC
  }
}

}  // namespace
}  // namespace vurn::app::snapshot

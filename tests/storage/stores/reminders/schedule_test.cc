/*
 * Checks how reminder times are read and how the next occurrence of a schedule is found, with no
 * database involved. Times are milliseconds since the Unix epoch, and a search returns the first
 * occurrence at or after the given instant, so the tests pass an occurrence plus 1 to ask for the
 * following one. The clock-change tests get their expected values from reminder_time_hint, so they
 * lean on the parser that the first test pins down.
 */
#include "storage/stores/reminders/schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_reminders {
namespace {

using domain::model::End;
using domain::model::ScheduleDaily;
using domain::model::ScheduleInterval;
using domain::model::ScheduleOnce;

// 2026-06-15T08:00:00+08:00
constexpr std::int64_t kEight = 1781481600000;
constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kDay = 86400000;

// A schedule with no occurrence left is a success holding nullopt, and gives the empty text here
// just like a found time.
std::string error_of(const Result<std::optional<std::int64_t>>& r) { return r ? "" : r.error().message(); }

TEST(ReminderScheduleTest, DateTimesNeedDateTimeAndOffset) {
  EXPECT_EQ(reminder_time_hint("2026-06-15T08:00:00+08:00"), kEight);
  EXPECT_EQ(reminder_time_hint("2026-06-15T00:00:00Z"), kEight);
  // 23:30 at half an hour behind UTC is midnight UTC of the next day, the same instant as kEight;
  // the fraction adds 250 ms.
  EXPECT_EQ(reminder_time_hint("2026-06-14T23:30:00.250-00:30"), kEight + 250);
  // In turn: no offset, no time, a day that does not exist, hour 24, no seconds, a one-digit
  // offset hour, and a trailing space.
  for (const char* bad : {"2026-06-15T08:00:00", "2026-06-15", "2026-02-30T08:00:00Z", "2026-06-15T24:00:00Z",
                          "2026-06-15T08:00Z", "2026-06-15T08:00:00+8:00", "2026-06-15T08:00:00Z "}) {
    SCOPED_TRACE(bad);
    auto read = reminder_time_hint(bad);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), kTimeHintText);
  }
}

TEST(ReminderScheduleTest, DailyTimesAreHoursAndMinutes) {
  EXPECT_EQ(check_daily_time("08:00"), (DailyTime{8, 0}));
  EXPECT_EQ(check_daily_time("8:00"), (DailyTime{8, 0}));
  EXPECT_EQ(check_daily_time("20:30"), (DailyTime{20, 30}));
  // Texts without exactly one colon fail on their shape; those in the next list have one colon and
  // fail on the numbers around it.
  for (const char* shape : {"08:00:00", "0800", "8", ""}) {
    EXPECT_EQ(check_daily_time(shape).error().message(), "每日时刻请使用 HH:mm 格式") << shape;
  }
  for (const char* bad : {"24:00", "12:60", "a1:00", "123:4"}) {
    EXPECT_EQ(check_daily_time(bad).error().message(), "每日时刻无效") << bad;
  }
}

TEST(ReminderScheduleTest, FirstOccurrenceAtOrAfterATime) {
  const ScheduleOnce once{"2026-06-15T08:00:00+08:00"};
  EXPECT_EQ(validate_reminder_schedule(once, kEight), kEight);
  // A one-time schedule that has passed is not an error, it just has nothing left.
  EXPECT_EQ(validate_reminder_schedule(once, kEight + 1), std::nullopt);

  const ScheduleInterval every{"2026-06-15T08:00:00+08:00", 90};
  EXPECT_EQ(validate_reminder_schedule(every, kEight - kDay), kEight);
  // Occurrences lie on a grid from the start: one millisecond after 08:00 the next is 90 minutes
  // on, and 180 minutes, being 2 × 90, is itself on the grid.
  EXPECT_EQ(validate_reminder_schedule(every, kEight + 1), kEight + 90 * kMinute);
  EXPECT_EQ(validate_reminder_schedule(every, kEight + 180 * kMinute), kEight + 180 * kMinute);
  // The nearest values outside the range: 365 days are 525600 minutes.
  for (std::uint32_t minutes : {0u, 525601u}) {
    EXPECT_EQ(error_of(validate_reminder_schedule(ScheduleInterval{every.start_at, minutes}, kEight)),
              "重复间隔应在 1 分钟到 365 天之间");
  }

  // The times are unsorted and name 08:00 twice in two spellings; the search still takes the
  // earliest that fits.
  const ScheduleDaily daily{"Asia/Shanghai", "2026-06-15", {"20:00", "08:00", "8:00"}};
  EXPECT_EQ(validate_reminder_schedule(daily, kEight - kDay), kEight);  // starts_on comes first
  EXPECT_EQ(validate_reminder_schedule(daily, kEight), kEight);
  EXPECT_EQ(validate_reminder_schedule(daily, kEight + 1), kEight + 12 * 60 * kMinute);
  // Just past 20:00 no time is left today, so the search moves on to 08:00 of the next day.
  EXPECT_EQ(validate_reminder_schedule(daily, kEight + 12 * 60 * kMinute + 1), kEight + kDay);

  struct Bad {
    ScheduleDaily schedule;
    const char* text;
  };
  // Each entry has one faulty part, so the text shows which check refused it. In the last one a
  // single bad time spoils a list that also holds a good one.
  const std::vector<Bad> bad = {
      {{"Mars/Olympus", "2026-06-15", {"08:00"}}, "时区无效，请使用 Asia/Shanghai 等 IANA 时区"},
      {{"../etc/passwd", "2026-06-15", {"08:00"}}, "时区无效，请使用 Asia/Shanghai 等 IANA 时区"},
      {{"Asia/Shanghai", "2026-6-15", {"08:00"}}, "开始日期无效"},
      {{"Asia/Shanghai", "2026-02-30", {"08:00"}}, "开始日期无效"},
      {{"Asia/Shanghai", "2026-06-15", {}}, "每天需要 1 到 24 个提醒时刻"},
      {{"Asia/Shanghai", "2026-06-15", {"08:00", "25:00"}}, "每日时刻无效"},
  };
  for (const Bad& b : bad) EXPECT_EQ(error_of(validate_reminder_schedule(b.schedule, kEight)), b.text) << b.text;
}

TEST(ReminderScheduleTest, DailyTimesFollowTheZonesClockChanges) {
  // Berlin springs forward on 2026-03-29 (02:00 → 03:00) and falls back on
  // 2026-10-25 (03:00 → 02:00).
  const std::int64_t march_28 = *reminder_time_hint("2026-03-28T02:30:00+01:00");
  const ScheduleDaily gap{"Europe/Berlin", "2026-03-28", {"02:30"}};
  // On the 29th 02:30 does not exist, so that day is skipped rather than moved to 03:30; the next
  // is the 30th, already in summer time.
  EXPECT_EQ(validate_reminder_schedule(gap, march_28 + 1), *reminder_time_hint("2026-03-30T02:30:00+02:00"));
  const ScheduleDaily fold{"Europe/Berlin", "2026-10-25", {"02:30"}};
  // 02:30 occurs twice that night; the one at +02:00, before the clocks go back, is the one that
  // counts.
  const std::int64_t first = *reminder_time_hint("2026-10-25T02:30:00+02:00");
  EXPECT_EQ(validate_reminder_schedule(fold, first - 1), first);
  // The later 02:30 of that night does not fire again.
  EXPECT_EQ(validate_reminder_schedule(fold, first + 1), *reminder_time_hint("2026-10-26T02:30:00+01:00"));

  // New York moves forward on 2026-03-08 (02:00 → 03:00) and back on
  // 2026-11-01 (02:00 → 01:00).
  const ScheduleDaily skipped{"America/New_York", "2026-03-07", {"02:30"}};
  // One second after the 02:30 of the 7th. The 8th has no 02:30, so the answer is the 9th at the
  // new offset.
  EXPECT_EQ(validate_reminder_schedule(skipped, *reminder_time_hint("2026-03-07T02:30:01-05:00")),
            *reminder_time_hint("2026-03-09T02:30:00-04:00"));
  const ScheduleDaily twice{"America/New_York", "2026-11-01", {"01:30"}};
  const std::int64_t earlier = *reminder_time_hint("2026-11-01T01:30:00-04:00");
  // Asked a day ahead, the search gives the first of the two 01:30s, still at -04:00. Once it has
  // passed, the repeated 01:30 an hour later is passed over for the next day.
  EXPECT_EQ(validate_reminder_schedule(twice, earlier - kDay), earlier);
  EXPECT_EQ(validate_reminder_schedule(twice, earlier + 1), *reminder_time_hint("2026-11-02T01:30:00-05:00"));
}

TEST(ReminderScheduleTest, IntervalBoundsAndItsGrid) {
  const std::string start = "2026-06-15T08:00:00+08:00";
  // The smallest and the largest interval accepted, next to the refused 0 and 525601.
  for (std::uint32_t minutes : {1u, 525600u}) {
    EXPECT_EQ(validate_reminder_schedule(ScheduleInterval{start, minutes}, kEight), kEight) << minutes;
  }
  // Started an hour ago, hourly: a time on the grid is its own occurrence.
  const ScheduleInterval hourly{start, 60};
  EXPECT_EQ(validate_reminder_schedule(hourly, kEight + 60 * kMinute), kEight + 60 * kMinute);
  EXPECT_EQ(validate_reminder_schedule(hourly, kEight + 60 * kMinute + 1), kEight + 120 * kMinute);
}

TEST(ReminderScheduleTest, APlansNextTimeStopsAtItsEnd) {
  const ScheduleInterval hourly{"2026-06-15T08:00:00+08:00", 60};
  // The last argument is how many occurrences were already emitted: with a count of 2, one emitted
  // leaves one more, and two end the plan.
  EXPECT_EQ(next_plan_time(hourly, End{2, std::nullopt}, kEight, 1), kEight);
  EXPECT_EQ(next_plan_time(hourly, End{2, std::nullopt}, kEight, 2), std::nullopt);
  // The end is inclusive: 09:00 itself still fires, while a millisecond later the next would be
  // 10:00, past the end.
  const End until{std::nullopt, "2026-06-15T09:00:00+08:00"};
  EXPECT_EQ(next_plan_time(hourly, until, kEight + 1, 0), kEight + 60 * kMinute);
  EXPECT_EQ(next_plan_time(hourly, until, kEight + 60 * kMinute + 1, 0), std::nullopt);
  // An unreadable end is an error and is not treated as having no end.
  EXPECT_EQ(error_of(next_plan_time(hourly, End{std::nullopt, "tomorrow"}, kEight, 0)), kTimeHintText);
}

}  // namespace
}  // namespace vurn::storage::db_reminders

/*
 * Checks how a written iCalendar date-time becomes a kind, a zone, a wall clock and a UTC instant,
 * and how instants and wall clocks convert back and forth in a zone. A table drives the parsing
 * test; the other two take zones from parsed values and feed them to the conversion functions.
 * Dates around the 2026 clock changes matter most, because there a wall time can have no instant
 * or two.
 */
#include "integrations/calendar_ics/ics_time.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::integrations::calendar_ics {
namespace {

using namespace std::chrono;

// Counts the given fields as seconds since 1970 without any zone, so it serves for UTC instants
// and for wall clocks alike.
std::int64_t at(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return seconds_of(Date{year{y} / month{m} / day{d}}) + h * 3600 + mi * 60 + s;
}

constexpr std::int32_t kShanghai = 28800;

// Which fields matter depends on the expected kind: an Invalid row is checked for its kind alone,
// a Date row also for its date, a DateTime row for zone, instant and wall date.
struct ValueCase {
  const char* name;
  std::string params;
  std::string value;
  IcsTime::Kind kind;
  IcsZone::Kind zone = IcsZone::Kind::Floating;
  std::int64_t utc = 0;          // DateTime
  Date date{};                   // Date
  std::string zone_name = {};    // Named
};

TEST(IcsDateTimeTest, ReadsKindZoneAndInstantOfEachValue) {
  using K = IcsTime::Kind;
  using Z = IcsZone::Kind;
  const Date march10{year{2026} / 3 / 10};
  // The user's offset is +8 hours, so a floating 09:00 is 01:00 UTC, while 09:00 in New York on 10
  // March is 13:00 UTC. In the gap of 8 March, 02:30 does not exist there; the value falls back to
  // floating and gives 7 March 18:30 UTC. On 1 November 01:30 happens twice, and the earlier one,
  // at UTC−4, is 05:30 UTC. An unknown TZID does not end the search: the later Europe/Berlin is
  // used, 08:00 UTC.
  const ValueCase cases[] = {
      {"eight digits are a date", "", "20260310", K::Date, Z::Floating, 0, march10},
      {"VALUE=DATE keeps the date of a date-time", "VALUE=DATE", "20260310T093000", K::Date, Z::Floating, 0, march10},
      {"VALUE=DATE with seven characters", "VALUE=DATE", "2026031", K::Invalid},
      {"VALUE=DATE-TIME on eight digits is still a date", "VALUE=DATE-TIME", "20260310", K::Date, Z::Floating, 0,
       march10},
      {"Z wins over a TZID", "TZID=America/New_York", "20260310T090000Z", K::DateTime, Z::Utc, at(2026, 3, 10, 9)},
      {"quoted TZID", "TZID=\"America/New_York\"", "20260310T090000", K::DateTime, Z::Named, at(2026, 3, 10, 13), {},
       "America/New_York"},
      {"plain TZID", "TZID=America/New_York", "20260310T090000", K::DateTime, Z::Named, at(2026, 3, 10, 13), {},
       "America/New_York"},
      {"lower-case key", "tzid=Asia/Tokyo", "20260310T090000", K::DateTime, Z::Named, at(2026, 3, 10, 0), {},
       "Asia/Tokyo"},
      {"a name in another letter case floats", "TZID=asia/tokyo", "20260310T090000", K::DateTime, Z::Floating,
       at(2026, 3, 10, 1)},
      {"China Standard Time", "TZID=China Standard Time", "20260310T090000", K::DateTime, Z::Named,
       at(2026, 3, 10, 1), {}, "China Standard Time"},
      {"Taipei Standard Time", "TZID=Taipei Standard Time", "20260310T090000", K::DateTime, Z::Named,
       at(2026, 3, 10, 1), {}, "Taipei Standard Time"},
      {"Singapore Standard Time", "TZID=Singapore Standard Time", "20260310T090000", K::DateTime, Z::Named,
       at(2026, 3, 10, 1), {}, "Singapore Standard Time"},
      {"spring-forward gap floats", "TZID=America/New_York", "20260308T023000", K::DateTime, Z::Floating,
       at(2026, 3, 8, 2, 30) - kShanghai},
      {"fall-back fold gives the earlier instant", "TZID=America/New_York", "20261101T013000", K::DateTime, Z::Named,
       at(2026, 11, 1, 5, 30), {}, "America/New_York"},
      {"floating with the user's offset", "", "20260310T090000", K::DateTime, Z::Floating, at(2026, 3, 10, 1)},
      {"an unknown zone, then a known one", "X-A=1;TZID=Nowhere/City;TZID=Europe/Berlin", "20260310T090000",
       K::DateTime, Z::Named, at(2026, 3, 10, 8), {}, "Europe/Berlin"},
      {"no seconds", "", "20260310T0900", K::Invalid},
      {"no such date", "", "20260230T090000", K::Invalid},
      {"lower-case z", "", "20260310T090000z", K::Invalid},
      {"trailing text", "", "20260310T090000X", K::Invalid},
      {"hour 24", "", "20260310T240000", K::Invalid},
      {"white space around", "", "  20260310T090000 ", K::DateTime, Z::Floating, at(2026, 3, 10, 1)},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IcsTime t = parse_ics_datetime(c.params, c.value, kShanghai);
    // A wrong kind ends the whole test, as the remaining fields would mean nothing.
    ASSERT_EQ(t.kind, c.kind);
    if (c.kind == K::Date) {
      EXPECT_EQ(t.date, c.date);
    }
    if (c.kind != K::DateTime) continue;
    EXPECT_EQ(t.zone.kind, c.zone);
    EXPECT_EQ(t.utc, c.utc);
    if (c.zone == Z::Named) {
      // The name is kept as written, less its quotes; a name such as China Standard Time is not
      // replaced by another zone name.
      EXPECT_EQ(t.zone.name, c.zone_name);
    }
    // The wall clock is always the written value.
    std::string written = c.value;
    // One row has leading blanks, so the digits are read from the first character that is not a
    // space.
    const auto trimmed = written.find_first_not_of(' ');
    // Compares the date alone, not the hour. It holds for the gap and zoned rows too, because wall
    // is not shifted by an offset.
    EXPECT_EQ(date_of_seconds(t.wall), Date{year{std::stoi(written.substr(trimmed, 4))} /
                                            month{static_cast<unsigned>(std::stoi(written.substr(trimmed + 4, 2)))} /
                                            day{static_cast<unsigned>(std::stoi(written.substr(trimmed + 6, 2)))}});
  }
}

TEST(IcsDateTimeTest, LocalDateOfAnInstantFollowsTheZone) {
  const IcsZone new_york = parse_ics_datetime("TZID=America/New_York", "20260310T090000", kShanghai).zone;
  ASSERT_EQ(new_york.kind, IcsZone::Kind::Named);
  const IcsZone floating{};
  const IcsZone utc{IcsZone::Kind::Utc, {}, nullptr};
  // 03:00 UTC on the 10th is 23:00 on the 9th in New York, so the zone's date differs from the UTC
  // date.
  const std::int64_t instant_ms = at(2026, 3, 10, 3) * 1000;
  EXPECT_EQ(local_date_of_instant(new_york, kShanghai, instant_ms), Date{year{2026} / 3 / 9});
  EXPECT_EQ(local_date_of_instant(utc, kShanghai, instant_ms), Date{year{2026} / 3 / 10});
  // A floating zone uses the offset passed in: 17:00 UTC plus 8 hours is 01:00 on the next day.
  EXPECT_EQ(local_date_of_instant(floating, kShanghai, at(2026, 3, 9, 17) * 1000), Date{year{2026} / 3 / 10});
  // −1 ms lies in second −1, which the offset turns into 28799, or 07:59:59 on 1 January.
  EXPECT_EQ(local_date_of_instant(floating, kShanghai, -1), Date{year{1970} / 1 / 1});  // floor of the second
}

TEST(IcsDateTimeTest, WallClockToUtcHasNoInstantInAGap) {
  const IcsZone berlin = parse_ics_datetime("TZID=Europe/Berlin", "20260310T090000", 0).zone;
  // Berlin skips from 02:00 to 03:00 on 29 March. Here the gap yields no value, whereas the parser
  // falls back to floating.
  EXPECT_FALSE(zone_local_to_utc(berlin, at(2026, 3, 29, 2, 30), 0));
  // 02:30 occurs twice on 25 October; the earlier one, still at +2 hours, is chosen.
  EXPECT_EQ(zone_local_to_utc(berlin, at(2026, 10, 25, 2, 30), 0), at(2026, 10, 25, 0, 30));
  // A default zone is floating and knows no gaps, so the same wall time just loses the offset of
  // one hour.
  EXPECT_EQ(zone_local_to_utc(IcsZone{}, at(2026, 3, 29, 2, 30), 3600), at(2026, 3, 29, 1, 30));
}

}  // namespace
}  // namespace vurn::integrations::calendar_ics

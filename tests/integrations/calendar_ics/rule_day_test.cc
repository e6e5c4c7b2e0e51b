/*
 * Checks how a calendar recurrence rule is answered for a single asked date, once as yes or no for
 * date-only events and once as the list of starting instants for timed ones. Each table row
 * becomes a call that parses the start text, passes it on with the rule and the asked date, and
 * compares the answer with the row. Expected instants go through the same parser as the start, so
 * a mismatch points at the rule arithmetic rather than at the number format. A last test uses a
 * named time zone, where the wall clock and UTC drift apart.
 */
#include "integrations/calendar_ics/rule_day.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vurn::integrations::calendar_ics {
namespace {

using namespace std::chrono;

Date ymd(int y, unsigned m, unsigned d) { return Date{year{y} / month{m} / day{d}}; }
std::string text_of(Date date) {
  // This local hides the ymd() function above for the rest of the body.
  const year_month_day ymd{date};
  char text[16];
  // The chrono fields convert to numbers only explicitly, and a variadic call needs the exact int
  // and unsigned types that %d and %u read.
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

// Monday 2 March 2026 and the days around it.
struct DayCase {
  const char* rule;
  const char* dtstart;  // a date
  Date asked;
  bool occurs;
};

TEST(RuleDayTest, AllDayRulesOccurOnTheirDates) {
  // COUNT is used up from the start date onwards. With BYDAY=MO,WE,FR and COUNT=4 the dates are 2,
  // 4, 6 and 9 March, so 11 March would be a fifth and 10 March is a Tuesday. The start takes one
  // place even when it misses BYDAY: from Monday 2 March, BYDAY=TU with COUNT=2 leaves room for 3
  // March but not for 10 March. A monthly rule from the 31st skips April instead of moving to the
  // 30th. Rules without FREQ, or with FREQ=YEARLY, give false.
  const DayCase cases[] = {
      {"FREQ=DAILY;COUNT=3", "20260302", ymd(2026, 3, 4), true},
      {"FREQ=DAILY;COUNT=3", "20260302", ymd(2026, 3, 5), false},
      {"FREQ=DAILY;BYDAY=MO,WE,FR;COUNT=4", "20260302", ymd(2026, 3, 9), true},
      {"FREQ=DAILY;BYDAY=MO,WE,FR;COUNT=4", "20260302", ymd(2026, 3, 11), false},
      {"FREQ=DAILY;BYDAY=MO,WE,FR;COUNT=4", "20260302", ymd(2026, 3, 10), false},
      {"FREQ=DAILY;INTERVAL=2", "20260301", ymd(2026, 3, 3), true},
      {"FREQ=DAILY;INTERVAL=2", "20260301", ymd(2026, 3, 4), false},
      {"FREQ=DAILY;BYSETPOS=2", "20260301", ymd(2026, 3, 2), false},
      {"FREQ=DAILY;BYSETPOS=-1", "20260301", ymd(2026, 3, 2), true},
      {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3", "20260302", ymd(2026, 3, 4), true},
      {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3", "20260302", ymd(2026, 3, 9), true},
      {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3", "20260302", ymd(2026, 3, 11), false},
      {"FREQ=WEEKLY;BYDAY=TU;COUNT=2", "20260302", ymd(2026, 3, 3), true},
      {"FREQ=WEEKLY;BYDAY=TU;COUNT=2", "20260302", ymd(2026, 3, 10), false},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU", "20260301", ymd(2026, 3, 15), true},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU", "20260301", ymd(2026, 3, 8), false},
      {"FREQ=MONTHLY;BYDAY=-1FR", "20260130", ymd(2026, 2, 27), true},
      {"FREQ=MONTHLY;BYDAY=-1FR", "20260130", ymd(2026, 2, 20), false},
      {"FREQ=MONTHLY", "20260131", ymd(2026, 3, 31), true},
      {"FREQ=MONTHLY", "20260131", ymd(2026, 4, 30), false},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15;COUNT=3", "20260101", ymd(2026, 1, 15), true},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15;COUNT=3", "20260101", ymd(2026, 2, 1), true},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15;COUNT=3", "20260101", ymd(2026, 2, 15), false},
      {"FREQ=DAILY;COUNT=0", "20260302", ymd(2026, 3, 3), false},
      {"FREQ=DAILY;COUNT=-1", "20260302", ymd(2026, 3, 3), false},
      {"FREQ=DAILY;UNTIL=20260305", "20260302", ymd(2026, 3, 5), true},
      {"FREQ=DAILY;UNTIL=20260305", "20260302", ymd(2026, 3, 6), false},
      {"FREQ=DAILY;UNTIL=20260305T235959Z", "20260302", ymd(2026, 3, 5), true},
      {"FREQ=YEARLY", "20250302", ymd(2026, 3, 2), false},
      {"INTERVAL=1", "20260302", ymd(2026, 3, 3), false},
      {"", "20260302", ymd(2026, 3, 3), false},
      {"freq=daily", "20260302", ymd(2026, 3, 3), true},
  };
  for (const DayCase& c : cases) {
    // Rows share one assertion, so the trace is what tells which rule, start and date failed.
    SCOPED_TRACE(std::string(c.rule) + " from " + c.dtstart + " on " + text_of(c.asked));
    EXPECT_EQ(rule_occurs_on_date(parse_ics_datetime("", c.dtstart, 0), c.rule, c.asked, 0), c.occurs);
  }
}

struct StartCase {
  const char* rule;
  const char* dtstart;  // UTC date-time
  Date asked;
  // Empty means that nothing starts on the asked date. The order counts, because whole vectors are
  // compared.
  std::vector<const char*> starts;  // UTC date-times
};

TEST(RuleDayTest, TimedRulesGiveTheStartsOfTheirDates) {
  // BYHOUR=9,17 with COUNT=3 spends its count on 2 March at 09:00 and 17:00 and on 3 March at
  // 09:00, so the second date keeps only its morning start. UNTIL is inclusive to the second:
  // 09:00:00 on 5 March stays with UNTIL at 090000Z and goes with 085959Z, while a bare date
  // admits that day's 09:00. FREQ=YEARLY and FREQ=HOURLY give nothing, even on the start date. In
  // the rows that go 4004 days back, COUNT=3000 lies between the 2,860 weekdays and the 4,004 days
  // before the asked date, so it tells the two ways of counting apart.
  const StartCase cases[] = {
      {"FREQ=DAILY;COUNT=3", "20260302T090000Z", ymd(2026, 3, 4), {"20260304T090000Z"}},
      {"FREQ=DAILY;COUNT=3", "20260302T090000Z", ymd(2026, 3, 5), {}},
      {"FREQ=DAILY;BYDAY=MO,WE,FR;COUNT=4", "20260302T090000Z", ymd(2026, 3, 9), {"20260309T090000Z"}},
      {"FREQ=DAILY;BYDAY=MO,WE,FR;COUNT=4", "20260302T090000Z", ymd(2026, 3, 11), {}},
      {"FREQ=DAILY;BYHOUR=9,17;COUNT=3", "20260302T090000Z", ymd(2026, 3, 3), {"20260303T090000Z"}},
      {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3", "20260302T090000Z", ymd(2026, 3, 9), {"20260309T090000Z"}},
      {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3", "20260302T090000Z", ymd(2026, 3, 11), {}},
      {"FREQ=WEEKLY;BYDAY=TU;COUNT=2", "20260302T090000Z", ymd(2026, 3, 2), {"20260302T090000Z"}},
      {"FREQ=WEEKLY;BYDAY=TU;COUNT=2", "20260302T090000Z", ymd(2026, 3, 3), {"20260303T090000Z"}},
      {"FREQ=WEEKLY;BYDAY=TU;COUNT=2", "20260302T090000Z", ymd(2026, 3, 10), {}},
      {"FREQ=WEEKLY;BYDAY=TU,TH;BYHOUR=10", "20260302T090000Z", ymd(2026, 3, 2), {}},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU", "20260301T090000Z", ymd(2026, 3, 15), {"20260315T090000Z"}},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU", "20260301T090000Z", ymd(2026, 3, 8), {}},
      {"FREQ=MONTHLY;BYDAY=-1FR", "20260130T090000Z", ymd(2026, 2, 27), {"20260227T090000Z"}},
      {"FREQ=MONTHLY", "20260131T090000Z", ymd(2026, 4, 30), {}},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15;COUNT=3", "20260101T090000Z", ymd(2026, 2, 1), {"20260201T090000Z"}},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15;COUNT=3", "20260101T090000Z", ymd(2026, 2, 15), {}},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "20260102T090000Z", ymd(2026, 1, 30), {"20260130T090000Z"}},
      {"FREQ=DAILY;COUNT=0", "20260302T090000Z", ymd(2026, 3, 2), {}},
      {"FREQ=DAILY;COUNT=-1", "20260302T090000Z", ymd(2026, 3, 2), {}},
      {"FREQ=DAILY;UNTIL=20260305", "20260302T090000Z", ymd(2026, 3, 5), {"20260305T090000Z"}},
      {"FREQ=DAILY;UNTIL=20260305T085959Z", "20260302T090000Z", ymd(2026, 3, 5), {}},
      {"FREQ=DAILY;UNTIL=20260305T090000Z", "20260302T090000Z", ymd(2026, 3, 5), {"20260305T090000Z"}},
      {"FREQ=YEARLY", "20250302T090000Z", ymd(2026, 3, 2), {}},
      {"FREQ=YEARLY", "20260302T090000Z", ymd(2026, 3, 2), {}},
      {"FREQ=HOURLY", "20260302T090000Z", ymd(2026, 3, 2), {}},
      // Counted date by date: 286 weeks of five working days before the asked Monday.
      {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=1431", "20200907T090000Z", ymd(2026, 3, 2), {"20260302T090000Z"}},
      {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=1430", "20200907T090000Z", ymd(2026, 3, 2), {}},
      // 4004 days back: every earlier day counts as the asked one (4004 instances before it).
      {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=3000", "20150316T090000Z", ymd(2026, 3, 2), {}},
      {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=4005", "20150316T090000Z", ymd(2026, 3, 2), {"20260302T090000Z"}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " from " + c.dtstart + " on " + text_of(c.asked));
    std::vector<std::int64_t> want;
    // The list is built in the order written in the row, so a row with several starts must name
    // them in the order the function returns them.
    for (const char* s : c.starts) want.push_back(parse_ics_datetime("", s, 0).utc);
    EXPECT_EQ(rule_starts_on_date(parse_ics_datetime("", c.dtstart, 0), c.rule, c.asked, 0), want);
  }
}

TEST(RuleDayTest, ZonedStartsKeepTheirWallClockAcrossDaylightSaving) {
  const IcsTime berlin = parse_ics_datetime("TZID=Europe/Berlin", "20260304T090000", 0);
  // 4 and 25 March are both Wednesdays. Berlin is still one hour ahead of UTC on the 25th, so
  // 09:00 there is 08:00 UTC.
  EXPECT_EQ(rule_starts_on_date(berlin, "FREQ=WEEKLY", ymd(2026, 3, 25), 0),
            (std::vector<std::int64_t>{parse_ics_datetime("", "20260325T080000Z", 0).utc}));
  // Summer time begins on 29 March, so a week later the same 09:00 is two hours ahead, at 07:00
  // UTC. Adding whole weeks to the UTC instant would give 08:00 and fail here.
  EXPECT_EQ(rule_starts_on_date(berlin, "FREQ=WEEKLY", ymd(2026, 4, 1), 0),
            (std::vector<std::int64_t>{parse_ics_datetime("", "20260401T070000Z", 0).utc}));
  // 02:30 does not exist on 29 March in Berlin.
  const IcsTime early = parse_ics_datetime("TZID=Europe/Berlin", "20260301T023000", 0);
  // The day is left empty; the missing start is not moved to a neighbouring time such as 03:30.
  EXPECT_TRUE(rule_starts_on_date(early, "FREQ=DAILY", ymd(2026, 3, 29), 0).empty());
}

}  // namespace
}  // namespace vurn::integrations::calendar_ics

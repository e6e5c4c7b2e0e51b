/*
 * Checks recurrence rules from the bottom up: splitting the text into parts, reading lists,
 * choosing days of a month, times of a day, and finally the candidates of one weekly period. Later
 * tests feed the results of the parsing functions into the expansion functions, so a parsing
 * failure can surface there as well. Weekdays are numbered from Monday as 0, and bad input is
 * mostly skipped or replaced by a default instead of failing the rule.
 */
#include "integrations/calendar_ics/recurrence_rule.h"

#include <gtest/gtest.h>

namespace vurn::integrations::calendar_ics {
namespace {

using namespace std::chrono;

Date ymd(int y, unsigned m, unsigned d) { return Date{year{y} / month{m} / day{d}}; }
std::int64_t at(Date date, int h, int mi = 0, int s = 0) { return seconds_of(date) + h * 3600 + mi * 60 + s; }

TEST(RecurrenceRuleTest, PartsAreTrimmedUpperCasedAndTheLastWins) {
  const RuleParts parts = parse_rule_parts(" freq = weekly ; byday = mo ; nokey ; FREQ=DAILY");
  // Keys are upper-cased but values keep their letter case, as "mo" shows. The piece without an
  // equals sign is dropped, and the second FREQ replaces the first.
  EXPECT_EQ(parts, (RuleParts{{"BYDAY", "mo"}, {"FREQ", "DAILY"}}));
  // Zero, negative and unreadable intervals all become 1, so the step between periods stays
  // positive.
  for (const char* interval : {"INTERVAL=0", "INTERVAL=-3", "INTERVAL=x", "INTERVAL=+", "INTERVAL=1"}) {
    EXPECT_EQ(parse_rule(std::string("FREQ=DAILY;") + interval, 0).interval, 1) << interval;
  }
  EXPECT_EQ(parse_rule("FREQ=DAILY;INTERVAL=+3", 0).interval, 3);
  // A count too large to hold is treated as absent, but −1 is readable and is passed on unchanged.
  EXPECT_EQ(parse_rule("FREQ=DAILY;COUNT=99999999999999999999", 0).count, std::nullopt);
  EXPECT_EQ(parse_rule("FREQ=DAILY;COUNT=-1", 0).count, -1);
  EXPECT_EQ(parse_rule("FREQ=DAILY;WKST=xx", 0).wkst, 0);
  EXPECT_EQ(parse_rule("FREQ=DAILY;WKST=su", 0).wkst, 6);
  // The flag depends on the part being there, not on its value being usable.
  EXPECT_TRUE(parse_rule("FREQ=DAILY;BYSECOND=x", 0).has_time_parts);
}

TEST(RecurrenceRuleTest, ListReadersSkipBadPieces) {
  // An entry without a number means every such weekday and carries nullopt. A zero or too large
  // number, an unknown day, and a sign without digits drop that entry alone; padding and lower
  // case are accepted.
  EXPECT_EQ(parse_byday_list("MO,+2TU,-1FR,5XX,0MO,54SU, 1fr ,x,+MO,ÄMO"),
            (std::vector<ByDayEntry>{{std::nullopt, 0}, {2, 1}, {-1, 4}, {1, 4}}));
  // The limit applies to both signs, zero is refused, and the written order is kept.
  EXPECT_EQ(parse_int_list("1,-31,32,0,+5,x,,-", 31), (std::vector<std::int32_t>{1, -31, 5}));
  EXPECT_EQ(parse_int_list("0,400", 366), (std::vector<std::int32_t>{}));
  const RuleParts parts = parse_rule_parts("BYHOUR=17,9,9,24,-1;BYMINUTE=x");
  // Unlike the signed lists, these numbers come back sorted and without duplicates.
  EXPECT_EQ(parse_rule_number_list(parts, "BYHOUR", 23), (std::vector<std::uint32_t>{9, 17}));
  // A part with no usable number reads the same as a missing part, so callers can fall back to
  // DTSTART in both cases.
  EXPECT_EQ(parse_rule_number_list(parts, "BYMINUTE", 59), std::nullopt);
  EXPECT_EQ(parse_rule_number_list(parts, "BYSECOND", 59), std::nullopt);
}

TEST(RecurrenceRuleTest, MonthDaysFromByDayByMonthDayAndSetPos) {
  // dtstart_day picks the day when the rule has neither BYDAY nor BYMONTHDAY.
  struct Case {
    const char* rule;
    int y;
    unsigned m;
    unsigned dtstart_day;
    std::vector<unsigned> days;
  };
  // BYDAY and BYMONTHDAY together intersect: 13 February 2026 is a Friday, 13 January is not.
  // BYSETPOS counts within the finished list, so −1 over weekdays in January gives Friday the
  // 30th, and a repeated position adds no second copy. With no valid position (0,400) the whole
  // list stays. Day 31 in April gives nothing and is not moved to the 30th.
  const Case cases[] = {
      // March 2026: Mondays 2, 9, 16, 23, 30; second Tuesday 10; last Friday 27.
      {"BYDAY=MO,+2TU,-1FR,5XX,0MO,54SU", 2026, 3, 1, {2, 9, 10, 16, 23, 27, 30}},
      {"BYMONTHDAY=31", 2026, 4, 1, {}},
      {"BYMONTHDAY=-1", 2026, 2, 1, {28}},
      {"BYMONTHDAY=-1", 2028, 2, 1, {29}},
      {"BYDAY=FR;BYMONTHDAY=13", 2026, 2, 1, {13}},
      {"BYDAY=FR;BYMONTHDAY=13", 2026, 1, 1, {}},
      {"BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", 2026, 1, 1, {30}},
      {"BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,-1,1", 2026, 1, 1, {1, 30}},
      {"BYDAY=SA;BYSETPOS=0,400", 2026, 1, 1, {3, 10, 17, 24, 31}},
      {"", 2026, 4, 31, {}},
      {"", 2026, 5, 31, {31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const ParsedRule rule = parse_rule(c.rule, 0);
    std::vector<Date> want;
    for (unsigned d : c.days) want.push_back(ymd(c.y, c.m, d));
    EXPECT_EQ(month_days_with_setpos(c.y, c.m, c.dtstart_day, rule.byday, rule.bymonthday, rule.bysetpos), want);
  }
}

TEST(RecurrenceRuleTest, TimesOfADayFromTheTimeParts) {
  const IcsTime dtstart = parse_ics_datetime("", "20260302T081520", 0);
  const Date day = ymd(2026, 3, 4);
  // Hours and minutes are combined in ascending order; the missing BYSECOND is taken from DTSTART,
  // hence 20 in each time.
  EXPECT_EQ(expand_times_of_day(dtstart, day, parse_rule_parts("BYHOUR=9,17;BYMINUTE=0,30"), 0),
            (std::vector<std::int64_t>{at(day, 9, 0, 20), at(day, 9, 30, 20), at(day, 17, 0, 20), at(day, 17, 30, 20)}));
  // Neither hour is valid, so DTSTART's 08:15:20 is used as if BYHOUR were absent.
  EXPECT_EQ(expand_times_of_day(dtstart, day, parse_rule_parts("BYHOUR=24,-1"), 0),
            (std::vector<std::int64_t>{at(day, 8, 15, 20)}));
  // 24 hours × 60 minutes × 2 seconds would be 2880 instants; the list is held at kMaxDayInstants.
  EXPECT_EQ(expand_times_of_day(dtstart, day, parse_rule_parts("BYMINUTE=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,"
                                                               "18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,"
                                                               "36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,"
                                                               "54,55,56,57,58,59;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,"
                                                               "13,14,15,16,17,18,19,20,21,22,23;BYSECOND=0,30"),
                                0)
                .size(),
            kMaxDayInstants);
  // A wall time inside the zone's gap is skipped.
  const IcsTime berlin = parse_ics_datetime("TZID=Europe/Berlin", "20260301T023000", 0);
  EXPECT_TRUE(expand_times_of_day(berlin, ymd(2026, 3, 29), {}, 0).empty());
  // A date-only DTSTART has no time of day to expand.
  EXPECT_TRUE(expand_times_of_day(parse_ics_datetime("", "20260301", 0), day, {}, 0).empty());
}

TEST(RecurrenceRuleTest, WeeklyPeriodAddsDtstartUnlessTimesOrPositionsAreFixed) {
  // Monday 2 March 2026, 08:00 UTC.
  const Date monday = ymd(2026, 3, 2);
  // Each text needs a BYDAY, because the optional is dereferenced without a check. The context
  // points into the rule's parts, so the rule has to stay alive and unchanged until the candidates
  // are made.
  auto candidates = [&](const char* text) {
    static ParsedRule rule;
    rule = parse_rule(text, 0);
    RuleContext context;
    context.weekdays = sorted_weekdays(*rule.byday);
    context.dtstart = parse_ics_datetime("", "20260302T080000Z", 0);
    context.parts = &rule.parts;
    context.bysetpos = rule.bysetpos;
    context.has_time_parts = rule.has_time_parts;
    context.has_setpos = rule.has_setpos;
    std::vector<Date> dates;
    for (const RuleCandidate& c : weekly_period_candidates(monday, true, context)) dates.push_back(c.date);
    return dates;
  };
  // Monday is not in BYDAY but comes in as the day of DTSTART. A BYHOUR or BYSETPOS in the rule
  // keeps it out, as the next two checks show.
  EXPECT_EQ(candidates("FREQ=WEEKLY;BYDAY=TU,TH"), (std::vector<Date>{monday, ymd(2026, 3, 3), ymd(2026, 3, 5)}));
  EXPECT_EQ(candidates("FREQ=WEEKLY;BYDAY=TU,TH;BYHOUR=10"), (std::vector<Date>{ymd(2026, 3, 3), ymd(2026, 3, 5)}));
  EXPECT_EQ(candidates("FREQ=WEEKLY;BYDAY=TU,TH;BYSETPOS=-1"), (std::vector<Date>{ymd(2026, 3, 5)}));
}

TEST(RecurrenceRuleTest, APeriodKeepsTheFirst4096CandidatesCollected) {
  // Four days of 24 × 60 = 1440 times make 5760 candidates, more than the cap of 4096. The days
  // are collected in sorted order, so the cut falls on the end of the week although the rule names
  // Sunday first.
  ParsedRule rule = parse_rule(
      "FREQ=WEEKLY;BYDAY=SU,MO,TU,WE;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23;"
      "BYMINUTE=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,"
      "35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59",
      0);
  RuleContext context;
  context.weekdays = sorted_weekdays(*rule.byday);  // Monday first: MO, TU, WE, SU
  context.dtstart = parse_ics_datetime("", "20260302T000000Z", 0);
  context.parts = &rule.parts;
  context.has_time_parts = true;
  const auto out = weekly_period_candidates(ymd(2026, 3, 2), false, context);
  ASSERT_EQ(out.size(), kMaxPeriodCandidates);
  EXPECT_EQ(out.front().date, ymd(2026, 3, 2));
  EXPECT_EQ(out.back().date, ymd(2026, 3, 4));  // 1440 + 1440 + 1216: Sunday never reached
  // The first two days use 2880 places, leaving 1216 for Wednesday. The last has index 1215, which
  // is 20 × 60 + 15, or 20:15.
  EXPECT_EQ(out.back().utc, at(ymd(2026, 3, 4), 20, 15));
}

}  // namespace
}  // namespace vurn::integrations::calendar_ics

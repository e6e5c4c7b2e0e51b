/*
 * Builds small iCalendar texts in memory and checks which occurrences one local date yields for a
 * user at a fixed offset of eight hours. The helpers nest: property lines are wrapped as an event,
 * events as a feed, and the feed is expanded for the asked date, after which tests compare titles,
 * ids or millisecond bounds. Expected instants come from the same date-time parser the library
 * offers, so a parser error could shift both sides alike. The tests share nothing but constants
 * and can run in any order.
 */
#include "integrations/calendar_ics/expand_calendar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::integrations::calendar_ics {
namespace {

using namespace std::chrono;

// Seconds east of UTC, so local midnight falls at 16:00 UTC of the day before.
constexpr std::int32_t kShanghai = 28800;

Date ymd(int y, unsigned m, unsigned d) { return Date{year{y} / month{m} / day{d}}; }
// Milliseconds of a UTC date-time text.
std::int64_t ms(const char* utc) { return parse_ics_datetime("", utc, 0).utc * 1000; }

// The body is pasted in front of END:VCALENDAR as it stands, so it has to end with its own line
// break or the two lines would merge.
std::string feed(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n";
}
std::string event(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

// With the default now of 0 (1970) no 2026 event is running; tests that look at in_progress pass a
// real instant.
std::vector<CalendarOccurrence> on(const std::string& text, Date date, std::int64_t now = 0) {
  return expand_calendar(text, date, kShanghai, now);
}

// Keeps the order of the list, so comparing titles also checks the sorting.
std::vector<std::string> titles(const std::vector<CalendarOccurrence>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.title);
  return out;
}

const Date kMarch10 = ymd(2026, 3, 10);
// 10 March in Shanghai runs from 9 March 16:00 UTC to 10 March 15:59:59.999 UTC. The end is the
// day's last millisecond, not the next midnight.
const std::int64_t kWindowStart = ms("20260309T160000Z");
const std::int64_t kWindowEnd = ms("20260310T155959Z") + 999;

TEST(ExpandCalendarTest, ReadsFoldedLowerCaseAndEscapedEvents) {
  const std::string canonical = feed(event("UID:a\r\nSUMMARY:Weekly sync\r\nDTSTART:20260310T010000Z\r\n"));
  // Unfolding removes the line break and one white-space character after it. The lower-case begin
  // and end lines must work like the upper-case ones.
  const std::string folded =
      feed("begin:vevent\r\nUID:a\r\nSUMMARY:Weekly\r\n\t sync\r\nDTSTART:20260310T010000Z\r\nend:vevent\r\n");
  EXPECT_EQ(on(folded, kMarch10), on(canonical, kMarch10));
  ASSERT_EQ(on(canonical, kMarch10).size(), 1u);
  EXPECT_EQ(on(folded, kMarch10)[0].title, "Weekly sync");  // the tab is dropped, the space kept

  // An event that is never closed is dropped, even though its UID and start are complete.
  EXPECT_TRUE(on(feed("BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20260310T010000Z\r\n"), kMarch10).empty());
  // A second BEGIN before any END starts the event afresh: UID:a is lost, so the id falls back to
  // the generated "ics:" form.
  EXPECT_TRUE(on(feed("BEGIN:VEVENT\r\nUID:a\r\nBEGIN:VEVENT\r\nDTSTART:20260310T010000Z\r\nEND:VEVENT\r\n"),
                 kMarch10)[0].id.starts_with("ics:"));

  const auto escaped = on(feed(event("UID:e\r\nSUMMARY: a\\, b\\nc\\;d\\\\e\\x\\\r\nDTSTART:20260310T010000Z\r\n")),
                          kMarch10);
  EXPECT_EQ(titles(escaped), std::vector<std::string>{"a, b c;d\\ex"});
  // A present but empty SUMMARY gets the default title, as a missing one would be of no use to
  // show here.
  const auto empty = on(feed(event("UID:e\r\nSUMMARY:\r\nDTSTART:20260310T010000Z\r\n")), kMarch10);
  EXPECT_EQ(titles(empty), std::vector<std::string>{"日程"});
}

TEST(ExpandCalendarTest, IdsCalendarNameDuplicatesAndStatuses) {
  // Two events lack a UID, two are identical copies, and one each is cancelled, transparent and
  // tentative. The copies collapse into one and the cancelled and transparent events vanish,
  // whatever the letter case or padding of the value; the tentative one stays.
  const std::string text =
      "X-WR-CALNAME:Team\\, A\r\n" +
      event("SUMMARY:One\r\nDTSTART:20260310T010000Z\r\n") + event("SUMMARY:Two\r\nDTSTART:20260310T020000Z\r\n") +
      event("UID:same\r\nSUMMARY:Copy\r\nDTSTART:20260310T030000Z\r\nDTEND:20260310T040000Z\r\n") +
      event("UID:same\r\nSUMMARY:Copy\r\nDTSTART:20260310T030000Z\r\nDTEND:20260310T040000Z\r\n") +
      event("UID:c\r\nSTATUS:Cancelled\r\nDTSTART:20260310T050000Z\r\n") +
      event("UID:t\r\nTRANSP: transparent \r\nDTSTART:20260310T050000Z\r\n") +
      event("UID:m\r\nSUMMARY:Maybe\r\nSTATUS:TENTATIVE\r\nDTSTART:20260310T060000Z\r\n");
  // Now is the exact start of Copy, which proves that the start instant counts as in progress. Two
  // has no end, so it lasted from 02:00 to 02:30 and is over.
  const auto list = on(feed(text), kMarch10, ms("20260310T030000Z"));
  ASSERT_EQ(titles(list), (std::vector<std::string>{"One", "Two", "Copy", "Maybe"}));
  // Without a UID the id is built from start and title, here ics:1773104400000:One, which keeps
  // One and Two apart.
  EXPECT_EQ(list[0].id, "ics:" + std::to_string(ms("20260310T010000Z")) + ":One");
  EXPECT_EQ(list[1].id, "ics:" + std::to_string(ms("20260310T020000Z")) + ":Two");
  EXPECT_EQ(list[0].calendar, "Team, A");
  EXPECT_FALSE(list[1].in_progress);
  EXPECT_TRUE(list[2].in_progress);
  EXPECT_EQ(on(feed(event("DTSTART:20260310T010000Z\r\n")), kMarch10)[0].calendar, "ICS");
}

TEST(ExpandCalendarTest, AllDayEventsSpanTheWholeLocalDayOfTheirFirstSpan) {
  // DTEND of an all-day event is exclusive: Trip covers the 10th and 11th. COUNT=2 gives Timed the
  // same two days, so the 12th must be empty.
  const std::string span = feed(event("UID:a\r\nSUMMARY:Trip\r\nDTSTART;VALUE=DATE:20260310\r\n"
                                      "DTEND;VALUE=DATE:20260312\r\n") +
                                event("UID:b\r\nSUMMARY:Timed\r\nDTSTART:20260310T020000Z\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"));
  const auto tenth = on(span, kMarch10, ms("20260310T000000Z"));
  ASSERT_EQ(titles(tenth), (std::vector<std::string>{"Timed", "Trip"}));  // timed ones first
  // The bounds are those of the asked day, not of the whole trip, which goes on through the 11th.
  EXPECT_EQ(tenth[1].start_ms, kWindowStart);
  EXPECT_EQ(tenth[1].end_ms, kWindowEnd);
  EXPECT_TRUE(tenth[1].all_day);
  // Now is 08:00 local, inside the day's bounds, yet an all-day event is not reported as in
  // progress.
  EXPECT_FALSE(tenth[1].in_progress);
  EXPECT_EQ(titles(on(span, ymd(2026, 3, 11))), (std::vector<std::string>{"Timed", "Trip"}));
  EXPECT_TRUE(on(span, ymd(2026, 3, 12)).empty());
  // Without DTEND an all-day event lasts one day.
  const std::string single = feed(event("UID:a\r\nDTSTART;VALUE=DATE:20260310\r\n"));
  EXPECT_EQ(on(single, kMarch10).size(), 1u);
  EXPECT_TRUE(on(single, ymd(2026, 3, 11)).empty());
  // A yearly all-day event shows only on its first span.
  const std::string yearly = feed(event("UID:y\r\nDTSTART;VALUE=DATE:20250310\r\nRRULE:FREQ=YEARLY\r\n"));
  EXPECT_TRUE(on(yearly, kMarch10).empty());
  EXPECT_EQ(on(yearly, ymd(2025, 3, 10)).size(), 1u);
  // Excluded by date and by a date-time on the day.
  const std::string daily = feed(event("UID:d\r\nDTSTART;VALUE=DATE:20260301\r\nRRULE:FREQ=DAILY\r\n"
                                       "EXDATE;VALUE=DATE:20260310\r\nEXDATE:20260311T080000Z\r\n"));
  EXPECT_TRUE(on(daily, kMarch10).empty());
  EXPECT_TRUE(on(daily, ymd(2026, 3, 11)).empty());
  // Unlike the yearly rule above, a daily all-day rule does recur: the 12th shows although DTSTART
  // is the 1st.
  EXPECT_EQ(on(daily, ymd(2026, 3, 12)).size(), 1u);
  // COUNT=0 keeps the first day only.
  const std::string none = feed(event("UID:n\r\nDTSTART;VALUE=DATE:20260310\r\nRRULE:FREQ=DAILY;COUNT=0\r\n"));
  EXPECT_EQ(on(none, kMarch10).size(), 1u);
  EXPECT_TRUE(on(none, ymd(2026, 3, 11)).empty());
}

TEST(ExpandCalendarTest, DurationsOfTimedEvents) {
  // The lines are added after a DTSTART of 01:00 UTC; seconds is the length expected from them.
  struct Case {
    const char* lines;
    std::int64_t seconds;
  };
  // Half an hour (1800) is the fallback for a missing, zero, negative, malformed or overlong
  // length; 367 days is too long as a DURATION and as a DTEND. Valid units add up: P1DT2H3M4S is
  // 86400 + 7200 + 180 + 4 = 93784, and a repeated 1H counts twice. A usable DTEND beats DURATION
  // (03:00 − 01:00 = 7200), but a date-only DTEND on a timed start is passed over, so PT5M gives
  // 300.
  const Case cases[] = {
      {"", 1800},
      {"DURATION:PT0S\r\n", 1800},
      {"DURATION:-PT1H\r\n", 1800},
      {"DURATION:P1Y\r\n", 1800},
      {"DURATION:P1W\r\n", 604800},
      {"DURATION:+P1DT2H3M4S\r\n", 93784},
      {"DURATION:PT1H30M\r\n", 5400},
      {"DURATION:PT1H1H\r\n", 7200},
      {"DURATION:P367D\r\n", 1800},
      {"DURATION:PT\r\n", 1800},
      {"DURATION:P1H\r\n", 1800},
      {"DURATION:PT1D\r\n", 1800},
      {"DURATION:PTT1H\r\n", 1800},
      {"DURATION:PT1\r\n", 1800},
      {"DURATION:PT99999999999999999999S\r\n", 1800},
      {"DTEND:20260310T030000Z\r\nDURATION:PT5M\r\n", 7200},
      {"DTEND:20270312T010000Z\r\n", 1800},
      {"DTEND;VALUE=DATE:20260311\r\nDURATION:PT5M\r\n", 300},
      {"DTEND:20260310T000000Z\r\n", 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const auto list = on(feed(event(std::string("UID:a\r\nDTSTART:20260310T010000Z\r\n") + c.lines)), kMarch10);
    ASSERT_EQ(list.size(), 1u);
    // For timed events the end is start plus full length, without the missing millisecond of an
    // all-day end.
    EXPECT_EQ(list[0].end_ms - list[0].start_ms, c.seconds * 1000);
  }
}

TEST(ExpandCalendarTest, EventsAtTheEdgesOfTheDay) {
  // Local 23:30 the day before to 00:30 today (Shanghai).
  const auto across = on(feed(event("UID:a\r\nDTSTART:20260309T153000Z\r\nDTEND:20260309T163000Z\r\n")), kMarch10);
  ASSERT_EQ(across.size(), 1u);
  // The start is reported as it is, not cut to the beginning of the asked day.
  EXPECT_LT(across[0].start_ms, kWindowStart);
  // An event that ends exactly at local midnight does not touch the new day, since its end is
  // exclusive.
  EXPECT_TRUE(on(feed(event("UID:a\r\nDTSTART:20260309T153000Z\r\nDTEND:20260309T160000Z\r\n")), kMarch10).empty());
  // 15:59:59 UTC is the day's last second and still belongs to it; one second later is the next
  // day.
  EXPECT_EQ(on(feed(event("UID:a\r\nDTSTART:20260310T155959Z\r\n")), kMarch10).size(), 1u);
  EXPECT_TRUE(on(feed(event("UID:a\r\nDTSTART:20260310T160000Z\r\n")), kMarch10).empty());
  // A daily series that crosses midnight shows yesterday's and today's instances.
  const auto series = on(feed(event("UID:s\r\nDTSTART:20260301T153000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY\r\n")),
                         kMarch10);
  // Each instance runs from 23:30 to 00:30 local. The one of the 9th reaches into the 10th and the
  // one of the 10th starts in it, so the search has to look back before the day.
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].start_ms, ms("20260309T153000Z"));
  EXPECT_EQ(series[1].start_ms, ms("20260310T153000Z"));
}

TEST(ExpandCalendarTest, OverridesAndExclusionsOfASeries) {
  // The two exclusions use different forms, a whole date and a zoned date-time. The unreadable
  // "bad" must be skipped without losing the good value beside it.
  const std::string series = event(
      "UID:u\r\nSUMMARY:Standup\r\nDTSTART;TZID=Asia/Shanghai:20260301T090000\r\nDURATION:PT15M\r\n"
      "RRULE:FREQ=DAILY\r\nEXDATE;VALUE=DATE:20260312\r\nEXDATE;TZID=Asia/Shanghai:20260313T090000,bad\r\n");
  // RECURRENCE-ID names the instance being replaced (the 10th, 09:00), while DTSTART says where it
  // goes (the 11th, 15:00). The shared UID ties the two events together.
  const std::string moved = event(
      "UID:u\r\nSUMMARY:Standup moved\r\nRECURRENCE-ID;TZID=Asia/Shanghai:20260310T090000\r\n"
      "DTSTART;TZID=Asia/Shanghai:20260311T150000\r\nDURATION:PT15M\r\n");
  const std::string text = feed(series + moved);
  EXPECT_TRUE(on(text, kMarch10).empty());
  // The 11th keeps its own 09:00 instance and gains the moved one at 15:00.
  EXPECT_EQ(titles(on(text, ymd(2026, 3, 11))), (std::vector<std::string>{"Standup", "Standup moved"}));
  EXPECT_TRUE(on(text, ymd(2026, 3, 12)).empty());
  EXPECT_TRUE(on(text, ymd(2026, 3, 13)).empty());
  EXPECT_EQ(titles(on(text, ymd(2026, 3, 14))), std::vector<std::string>{"Standup"});
  // A single event excluded by its own EXDATE.
  EXPECT_TRUE(on(feed(event("UID:x\r\nDTSTART:20260310T010000Z\r\nEXDATE:20260310T010000Z\r\n")), kMarch10).empty());
}

TEST(ExpandCalendarTest, ZonedSeriesFollowTheirZoneAcrossDaylightSaving) {
  // Berlin 09:00 weekly on Wednesdays, user in Shanghai: 16:00 before 29 March, 15:00 after.
  const std::string text = feed(event("UID:b\r\nDTSTART;TZID=Europe/Berlin:20260304T090000\r\nRRULE:FREQ=WEEKLY\r\n"));
  // Berlin is one hour ahead of UTC on 25 March and two on 1 April, so the same 09:00 moves from
  // 08:00 to 07:00 UTC.
  EXPECT_EQ(on(text, ymd(2026, 3, 25))[0].start_ms, ms("20260325T080000Z"));
  EXPECT_EQ(on(text, ymd(2026, 4, 1))[0].start_ms, ms("20260401T070000Z"));
  // New York 21:00 daily lands on the next Shanghai morning.
  const std::string ny = feed(event("UID:n\r\nDTSTART;TZID=America/New_York:20260301T210000\r\nRRULE:FREQ=DAILY\r\n"));
  const auto list = on(ny, kMarch10);
  // The instance of 10 March, 21:00 in New York, is already 11 March 09:00 in Shanghai, so just
  // one falls on the asked day.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].start_ms, ms("20260310T010000Z"));  // 9 March 21:00 EDT
}

}  // namespace
}  // namespace vurn::integrations::calendar_ics

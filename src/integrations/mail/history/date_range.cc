/*
 * Checks two calendar days given as text and turns them into the pair of dates for an IMAP search.
 * Both are parsed, their distance is bounded, and the day after the last one is computed because
 * BEFORE excludes its own date.
 */
#include "integrations/mail/history/date_range.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "domain/text/ascii_digits.h"

namespace vurn::integrations::mail::history {

namespace {

using domain::text::read_ascii_digits;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// A four-digit year, a month and a day of one or two digits, separated by
// "-" with nothing after; a real calendar date.
std::optional<year_month_day> parse_day(std::string_view text) {
  std::size_t at = 0;
  auto y = read_ascii_digits(text, at, 4, 4);
  // The length is tested before the character is read, so "2026" alone fails without reading past
  // the end. Single-digit parts pass, as in "2026-1-5".
  if (!y || at >= text.size() || text[at++] != '-') return std::nullopt;
  auto m = read_ascii_digits(text, at, 1, 2);
  if (!m || at >= text.size() || text[at++] != '-') return std::nullopt;
  auto d = read_ascii_digits(text, at, 1, 2);
  if (!d || at != text.size()) return std::nullopt;
  year_month_day day{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                     std::chrono::day(static_cast<unsigned>(*d))};
  // Refuses dates that are well formed but not in the calendar, such as 2026-02-30.
  if (!day.ok()) return std::nullopt;
  return day;
}

std::string imap_date(const year_month_day& day) {
  // Indexed by month minus one, so the day must already be valid.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char out[16];
  std::snprintf(out, sizeof out, "%02u-%s-%04d", static_cast<unsigned>(day.day()),
                kMonths[static_cast<unsigned>(day.month()) - 1], static_cast<int>(day.year()));
  return out;
}

}  // namespace

Result<ImapDateRange> parse_history_date_range(std::string_view start, std::string_view end) {
  auto first = parse_day(start);
  if (!first) return fail(kStartDateInvalidText);
  auto last = parse_day(end);
  if (!last) return fail(kEndDateInvalidText);
  auto days = (sys_days(*last) - sys_days(*first)).count();
  // The difference is one less than the days covered: equal dates give 0, and 365 is the largest
  // accepted, covering 366 days.
  if (days < 0 || days >= kMaxRangeDays) return fail(kRangeInvalidText);
  // Day arithmetic carries over months and years: 2026-12-31 gives 01-Jan-2027, while 9999-12-31
  // lands in year 10000 and is refused below.
  year_month_day after{sys_days(*last) + std::chrono::days(1)};
  // IMAP dates carry four-digit years.
  if (static_cast<int>(after.year()) > 9999) return fail(kDateOutOfRangeText);
  return ImapDateRange{imap_date(*first), imap_date(after)};
}

}  // namespace vurn::integrations::mail::history

/*
 * Reads RRULE text into a ParsedRule and expands one week or one month of it into dated instants.
 * parse_rule splits the text into a map and runs the readers over its values; a list entry that
 * cannot be read is dropped while the rest of the list stays. The two period functions choose
 * days, let add_day turn them into UTC instants through expand_times_of_day, and end in
 * finish_period, whose order of steps decides what BYSETPOS counts. Nothing is kept between calls:
 * DTSTART and the rule travel in RuleContext, whose `parts` pointer must be set and outlive the
 * call.
 */
#include "integrations/calendar_ics/recurrence_rule.h"

#include <limits>

#include "domain/text/case_mapping.h"
#include "domain/text/white_space.h"

namespace vurn::integrations::calendar_ics {
namespace {

using domain::text::trim_white_space;

// Keeps empty pieces, so "a,,b" gives three and an empty text gives one; the readers have to
// reject empty entries themselves. The pieces are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional "+" (or "-" when allowed) and one or more digits.
std::optional<std::int64_t> signed_number(std::string_view text, bool minus_allowed) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (minus_allowed && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign is no number. Spaces fail as well, since nothing is trimmed here; callers pass
  // trimmed text or accept the rejection.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    if (__builtin_sub_overflow(value, digit, &value)) return std::nullopt;  // built negative: −2^63 fits
  }
  if (!negative) {
    // "+9223372036854775808" accumulates to the minimum without overflow, but has no positive
    // counterpart; negating it would overflow, so it is rejected first.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

// The calendar type resolves leap years: February gives 29 for 2024 and 28 for 2023.
unsigned last_day_of(int year, unsigned month) {
  return static_cast<unsigned>(
      std::chrono::year_month_day_last{std::chrono::year{year}, std::chrono::month_day_last{std::chrono::month{month}}}
          .day());
}

}  // namespace

// Pieces without "=" are skipped and a repeated part overwrites the earlier one, so the last wins.
// The cut is at the first "=", which leaves later ones inside the value.
RuleParts parse_rule_parts(std::string_view rule) {
  RuleParts parts;
  for (std::string_view piece : split(rule, ';')) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = domain::text::ascii_uppercase(trim_white_space(piece.substr(0, eq)));
    parts[std::move(key)] = std::string(trim_white_space(piece.substr(eq + 1)));
  }
  return parts;
}

std::optional<std::int64_t> parse_rule_integer(std::string_view text) { return signed_number(text, true); }

std::optional<int> parse_weekday_code(std::string_view text) {
  static constexpr std::string_view kCodes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  const std::string code = domain::text::ascii_uppercase(trim_white_space(text));
  // The position in the table is the weekday number, so the order of the codes must stay Monday
  // first.
  for (int i = 0; i < 7; ++i) {
    if (code == kCodes[i]) return i;
  }
  return std::nullopt;
}

// Reads an entry from its end: the last two characters are the weekday and whatever precedes them
// is the ordinal, so "-1FR" becomes ordinal -1, weekday 4. If no entry is readable the result is
// empty, which the day selection treats like a missing BYDAY.
std::vector<ByDayEntry> parse_byday_list(std::string_view value) {
  std::vector<ByDayEntry> out;
  for (std::string_view raw : split(value, ',')) {
    const std::string piece = domain::text::ascii_uppercase(trim_white_space(raw));
    // Also keeps size() - 2 below from wrapping around on a shorter piece.
    if (piece.size() < 2) continue;
    auto weekday = parse_weekday_code(std::string_view(piece).substr(piece.size() - 2));
    if (!weekday) continue;
    ByDayEntry entry{std::nullopt, *weekday};
    if (piece.size() > 2) {
      auto ordinal = signed_number(std::string_view(piece).substr(0, piece.size() - 2), true);
      if (!ordinal || *ordinal == 0 || *ordinal < -53 || *ordinal > 53) continue;
      entry.ordinal = static_cast<std::int32_t>(*ordinal);
    }
    out.push_back(entry);
  }
  return out;
}

// Drops zero and anything beyond `bound` on either side. Order and duplicates are kept, which does
// no harm because the consumers test membership or sort the positions themselves.
std::vector<std::int32_t> parse_int_list(std::string_view value, std::int32_t bound) {
  std::vector<std::int32_t> out;
  for (std::string_view raw : split(value, ',')) {
    auto n = signed_number(trim_white_space(raw), true);
    if (!n || *n == 0 || *n < -bound || *n > bound) continue;
    out.push_back(static_cast<std::int32_t>(*n));
  }
  return out;
}

std::optional<std::vector<std::uint32_t>> parse_rule_number_list(const RuleParts& parts, std::string_view key,
                                                                 std::uint32_t max) {
  auto found = parts.find(key);
  if (found == parts.end()) return std::nullopt;
  std::vector<std::uint32_t> out;
  for (std::string_view raw : split(found->second, ',')) {
    auto n = signed_number(trim_white_space(raw), false);
    if (!n || *n < 0 || *n > static_cast<std::int64_t>(max)) continue;
    out.push_back(static_cast<std::uint32_t>(*n));
  }
  // A list with no usable number counts as absent, so the value_or calls in expand_times_of_day
  // fall back to DTSTART's own hour, minute or second.
  if (out.empty()) return std::nullopt;
  // Sorted and unique, "30,0,30" becomes 0, 30; the nested time loops rely on this to run in
  // ascending wall time without repeats.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ParsedRule parse_rule(std::string_view rule, std::int32_t local_offset_seconds, const ZoneSource& zones) {
  ParsedRule out;
  out.parts = parse_rule_parts(rule);
  const RuleParts& parts = out.parts;
  auto value = [&](std::string_view key) -> const std::string* {
    auto found = parts.find(key);
    return found == parts.end() ? nullptr : &found->second;
  };
  if (auto* freq = value("FREQ")) out.freq = domain::text::ascii_uppercase(*freq);
  if (auto* interval = value("INTERVAL")) {
    auto n = parse_rule_integer(*interval);
    // An unreadable, zero or negative INTERVAL leaves the default of 1, so later code can divide
    // by the interval without a test.
    if (n && *n >= 2) out.interval = *n;
  }
  // COUNT is stored even when zero or negative, which differs from no COUNT at all: an unreadable
  // value leaves it empty and the rule unlimited.
  if (auto* count = value("COUNT")) out.count = parse_rule_integer(*count);
  if (auto* until = value("UNTIL")) out.until = parse_ics_datetime("", *until, local_offset_seconds, zones);
  if (auto* byday = value("BYDAY")) out.byday = parse_byday_list(*byday);
  if (auto* days = value("BYMONTHDAY")) out.bymonthday = parse_int_list(*days, 31);
  if (auto* setpos = value("BYSETPOS")) out.bysetpos = parse_int_list(*setpos, 366);
  if (auto* wkst = value("WKST")) out.wkst = parse_weekday_code(*wkst).value_or(0);
  // Tests presence, not content: BYHOUR with no usable hour still sets the flag, and finish_period
  // then does not add DTSTART on its own.
  out.has_time_parts = parts.contains("BYHOUR") || parts.contains("BYMINUTE") || parts.contains("BYSECOND");
  out.has_setpos = out.bysetpos && !out.bysetpos->empty();
  return out;
}

// C++ keeps the sign of a remainder, hence the extra + 7. For a Wednesday (2) and weeks starting
// on Sunday (6), -4 becomes 3 days back.
Date week_start(Date date, int wkst) {
  const int back = ((weekday_of(date) - wkst) % 7 + 7) % 7;
  return date - std::chrono::days{back};
}

// Ordinals are ignored here, so "1MO" and "MO" collapse into one Monday.
std::vector<int> sorted_weekdays(const std::vector<ByDayEntry>& entries) {
  std::vector<int> out;
  for (const ByDayEntry& e : entries) out.push_back(e.weekday);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Walks the month day by day, so the result is ascending. BYDAY and BYMONTHDAY both have to hold
// when both are given: FR with 13 selects Friday the 13th. With neither, DTSTART's day is used,
// and a month too short for it gives no date.
std::vector<Date> month_candidate_days(int year, unsigned month, unsigned dtstart_day,
                                       const std::optional<std::vector<ByDayEntry>>& byday,
                                       const std::optional<std::vector<std::int32_t>>& bymonthday) {
  std::vector<Date> out;
  if (year < -9999 || year > 9999 || month < 1 || month > 12) return out;
  const unsigned last = last_day_of(year, month);
  const bool with_byday = byday && !byday->empty();
  const bool with_monthday = bymonthday && !bymonthday->empty();
  for (unsigned day = 1; day <= last; ++day) {
    const Date date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    if (with_byday) {
      const int weekday = weekday_of(date);
      const bool matches = std::ranges::any_of(*byday, [&](const ByDayEntry& e) {
        if (e.weekday != weekday) return false;
        if (!e.ordinal) return true;
        const std::int32_t n = *e.ordinal;
        // Day 15 gives 14 / 7 + 1 = 3, the third such weekday of the month.
        if (n >= 1) return n == static_cast<std::int32_t>((day - 1) / 7 + 1);
        // Counts from the end: in a month of 31 days, day 25 gives -1 and day 24 gives -2.
        return n == -1 - static_cast<std::int32_t>((last - day) / 7);
      });
      if (!matches) continue;
    }
    if (with_monthday) {
      const bool matches = std::ranges::any_of(*bymonthday, [&](std::int32_t v) {
        // -1 in a 30-day month becomes 30. The widening to a signed type matters, since -31 in
        // February must come out negative and match nothing instead of wrapping.
        const std::int64_t wanted = v >= 1 ? v : static_cast<std::int64_t>(last) + 1 + v;
        return wanted == static_cast<std::int64_t>(day);
      });
      if (!matches) continue;
    }
    if (!with_byday && !with_monthday && day != dtstart_day) continue;
    out.push_back(date);
  }
  return out;
}

std::vector<Date> month_days_with_setpos(int year, unsigned month, unsigned dtstart_day,
                                         const std::optional<std::vector<ByDayEntry>>& byday,
                                         const std::optional<std::vector<std::int32_t>>& bymonthday,
                                         const std::optional<std::vector<std::int32_t>>& bysetpos) {
  // Positions apply to the days left after both filters, so BYDAY=MO,TU,WE,TH,FR with BYSETPOS=-1
  // gives the last weekday before the weekend that the month holds.
  return apply_bysetpos(month_candidate_days(year, month, dtstart_day, byday, bymonthday), bysetpos);
}

std::vector<std::int64_t> expand_times_of_day(const IcsTime& dtstart, Date date, const RuleParts& parts,
                                              std::int32_t local_offset_seconds) {
  std::vector<std::int64_t> out;
  if (!dtstart.is_date_time() || !date_formable(date)) return out;
  // Seconds since local midnight: 09:30:15 is 34215, from which the defaults below take 9, 570 %
  // 60 = 30 and 15.
  const std::int64_t wall_of_day = dtstart.wall - seconds_of(dtstart.wall_date());
  const auto own = [](std::int64_t n) { return std::vector<std::uint32_t>{static_cast<std::uint32_t>(n)}; };
  const auto hours = parse_rule_number_list(parts, "BYHOUR", 23).value_or(own(wall_of_day / 3600));
  const auto minutes = parse_rule_number_list(parts, "BYMINUTE", 59).value_or(own(wall_of_day / 60 % 60));
  const auto seconds = parse_rule_number_list(parts, "BYSECOND", 59).value_or(own(wall_of_day % 60));
  const std::int64_t base = seconds_of(date);
  for (std::uint32_t h : hours) {
    for (std::uint32_t m : minutes) {
      for (std::uint32_t s : seconds) {
        // Tested in the innermost loop because the three full lists would give 86400 combinations.
        if (out.size() >= kMaxDayInstants) return out;
        if (auto utc = zone_local_to_utc(dtstart.zone, base + h * 3600 + m * 60 + s, local_offset_seconds)) {
          out.push_back(*utc);
        }
      }
    }
  }
  return out;
}

namespace {

// Turns the raw candidates of one period into its instances. BYSETPOS runs before the cut at
// DTSTART, so positions count over the whole period: with MO,WE,FR, a Wednesday start and
// BYSETPOS=1, Monday is picked and then dropped, and Wednesday does not move up.
std::vector<RuleCandidate> finish_period(std::vector<RuleCandidate> candidates, bool first,
                                         const RuleContext& context) {
  auto order = [](const RuleCandidate& a, const RuleCandidate& b) {
    return a.utc != b.utc ? a.utc < b.utc : a.date < b.date;
  };
  // The order covers both fields that equality compares, so duplicates end up adjacent for unique.
  std::sort(candidates.begin(), candidates.end(), order);
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  candidates = apply_bysetpos(candidates, context.bysetpos);
  const std::int64_t start = context.dtstart.utc;
  std::erase_if(candidates, [&](const RuleCandidate& c) { return c.utc < start; });
  // DTSTART counts as an instance of the first period even where BYDAY or BYMONTHDAY miss it,
  // unless time parts or BYSETPOS are present.
  if (first && !context.has_time_parts && !context.has_setpos &&
      std::ranges::none_of(candidates, [&](const RuleCandidate& c) { return c.utc == start; })) {
    candidates.push_back({context.dtstart.wall_date(), start});
    std::sort(candidates.begin(), candidates.end(), order);
  }
  return candidates;
}

void add_day(std::vector<RuleCandidate>& out, Date date, const RuleContext& context) {
  for (std::int64_t utc : expand_times_of_day(context.dtstart, date, *context.parts, context.local_offset_seconds)) {
    if (out.size() >= kMaxPeriodCandidates) return;
    out.push_back({date, utc});
  }
}

}  // namespace

// `first_day` must be the week start for context.wkst, since weekdays become offsets from it: with
// Sunday (6) as start, Monday (0) is 1 day later. Dates may be added out of order here;
// finish_period sorts them.
std::vector<RuleCandidate> weekly_period_candidates(Date first_day, bool first, const RuleContext& context) {
  std::vector<RuleCandidate> out;
  for (int w : context.weekdays) {
    if (out.size() >= kMaxPeriodCandidates) break;
    const Date date = first_day + std::chrono::days{((w - context.wkst) % 7 + 7) % 7};
    if (!date_formable(date)) continue;
    add_day(out, date, context);
  }
  return finish_period(std::move(out), first, context);
}

std::vector<RuleCandidate> monthly_period_candidates(int year, unsigned month, bool first,
                                                     const RuleContext& context) {
  std::vector<RuleCandidate> out;
  // Taken from the wall date, because the UTC date can differ from the local one by a day.
  const unsigned dtstart_day = static_cast<unsigned>(std::chrono::year_month_day{context.dtstart.wall_date()}.day());
  for (Date date : month_candidate_days(year, month, dtstart_day, context.byday, context.bymonthday)) {
    if (out.size() >= kMaxPeriodCandidates) break;
    add_day(out, date, context);
  }
  return finish_period(std::move(out), first, context);
}

}  // namespace vurn::integrations::calendar_ics

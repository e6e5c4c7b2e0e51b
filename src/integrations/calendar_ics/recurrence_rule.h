#pragma once
// The parts of an RRULE value and the building blocks of its instances: the
// first day of a week, the days of a month chosen by BYDAY and BYMONTHDAY,
// BYSETPOS, the instants of one day from BYHOUR/BYMINUTE/BYSECOND, and the
// candidates of one weekly or monthly period. One period holds at most
// kMaxPeriodCandidates candidates and one day kMaxDayInstants instants,
// whatever the rule asks.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/calendar_ics/ics_time.h"

namespace vurn::integrations::calendar_ics {

inline constexpr std::size_t kMaxDayInstants = 1440;
inline constexpr std::size_t kMaxPeriodCandidates = 4096;

// Part name (trimmed, upper-cased) to value (trimmed).
using RuleParts = std::map<std::string, std::string, std::less<>>;

struct ByDayEntry {
  std::optional<std::int32_t> ordinal;  // −53..53, never 0
  int weekday = 0;                      // Monday 0 … Sunday 6
  friend bool operator==(const ByDayEntry&, const ByDayEntry&) = default;
};

struct ParsedRule {
  RuleParts parts;
  std::optional<std::string> freq;  // upper-cased
  std::int64_t interval = 1;
  std::optional<std::int64_t> count;
  IcsTime until;
  std::optional<std::vector<ByDayEntry>> byday;
  std::optional<std::vector<std::int32_t>> bymonthday;
  std::optional<std::vector<std::int32_t>> bysetpos;
  int wkst = 0;
  bool has_time_parts = false;
  bool has_setpos = false;
};

struct RuleCandidate {
  Date date;         // wall-clock date in the event's zone
  std::int64_t utc;  // Unix seconds
  friend bool operator==(const RuleCandidate&, const RuleCandidate&) = default;
};

RuleParts parse_rule_parts(std::string_view rule);
std::optional<std::int64_t> parse_rule_integer(std::string_view text);
std::optional<int> parse_weekday_code(std::string_view text);
std::vector<ByDayEntry> parse_byday_list(std::string_view value);
std::vector<std::int32_t> parse_int_list(std::string_view value, std::int32_t bound);
std::optional<std::vector<std::uint32_t>> parse_rule_number_list(const RuleParts& parts, std::string_view key,
                                                                 std::uint32_t max);
// Every part of a rule read with the readers above.
ParsedRule parse_rule(std::string_view rule, std::int32_t local_offset_seconds,
                      const ZoneSource& zones = system_zones());

Date week_start(Date date, int wkst);
std::vector<int> sorted_weekdays(const std::vector<ByDayEntry>& entries);
std::vector<Date> month_candidate_days(int year, unsigned month, unsigned dtstart_day,
                                       const std::optional<std::vector<ByDayEntry>>& byday,
                                       const std::optional<std::vector<std::int32_t>>& bymonthday);
std::vector<Date> month_days_with_setpos(int year, unsigned month, unsigned dtstart_day,
                                         const std::optional<std::vector<ByDayEntry>>& byday,
                                         const std::optional<std::vector<std::int32_t>>& bymonthday,
                                         const std::optional<std::vector<std::int32_t>>& bysetpos);

template <typename T>
std::vector<T> apply_bysetpos(const std::vector<T>& items, const std::optional<std::vector<std::int32_t>>& positions) {
  if (!positions || positions->empty()) return items;
  std::vector<std::int64_t> indexes;
  const auto size = static_cast<std::int64_t>(items.size());
  for (std::int32_t p : *positions) {
    const std::int64_t index = p >= 1 ? p - 1 : size + p;
    if (index >= 0 && index < size) indexes.push_back(index);
  }
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  std::vector<T> out;
  out.reserve(indexes.size());
  for (std::int64_t i : indexes) out.push_back(items[static_cast<std::size_t>(i)]);
  return out;
}

// The instants (Unix seconds) of a local date from BYHOUR, BYMINUTE and
// BYSECOND (else DTSTART's), ascending loops; wall times in a gap skipped.
std::vector<std::int64_t> expand_times_of_day(const IcsTime& dtstart, Date date, const RuleParts& parts,
                                              std::int32_t local_offset_seconds);

// What the period candidates need of an event and its rule.
struct RuleContext {
  std::vector<int> weekdays;  // weekly only
  int wkst = 0;
  IcsTime dtstart;
  const RuleParts* parts = nullptr;
  std::int32_t local_offset_seconds = 0;
  std::optional<std::vector<ByDayEntry>> byday;        // monthly only
  std::optional<std::vector<std::int32_t>> bymonthday; // monthly only
  std::optional<std::vector<std::int32_t>> bysetpos;
  bool has_time_parts = false;
  bool has_setpos = false;
};

std::vector<RuleCandidate> weekly_period_candidates(Date first_day, bool first, const RuleContext& context);
std::vector<RuleCandidate> monthly_period_candidates(int year, unsigned month, bool first,
                                                     const RuleContext& context);

}  // namespace vurn::integrations::calendar_ics

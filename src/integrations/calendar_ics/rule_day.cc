/*
 * Answers whether a rule hits one given date without listing the whole series. Both entry points
 * parse the rule, reject it early through passes_gate, and test whether the date's day, week or
 * month falls on the interval counted from DTSTART. Only when COUNT is set do they work out how
 * many instances came before. The all-day path compares dates directly; the timed path builds
 * weekly and monthly candidates with recurrence_rule and numbers them with walk_period, while its
 * daily branch works on the times of day itself.
 */
#include "integrations/calendar_ics/rule_day.h"

#include <algorithm>
#include <limits>

#include "integrations/calendar_ics/recurrence_rule.h"

namespace vurn::integrations::calendar_ics {
namespace {

// Clamps instead of overflowing. An addition can overflow only when both operands share a sign, so
// the sign of `b` tells which end was passed.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// Differing signs mean the true product lies below the range, equal signs above it.
std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

// Numbers months consecutively so that differences are plain subtractions: March 2024 is 2024 * 12
// + 2 = 24290. year_of_index and month_of_index reverse it.
std::int64_t month_index(Date date) {
  const std::chrono::year_month_day ymd{date};
  return static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) - 1;
}

// Rounds down for negative indexes too: -1 gives year -1, and month_of_index gives 12 for it.
// Plain division would put that December in year 0.
int year_of_index(std::int64_t index) { return static_cast<int>(index >= 0 ? index / 12 : (index - 11) / 12); }
unsigned month_of_index(std::int64_t index) { return static_cast<unsigned>(((index % 12) + 12) % 12 + 1); }

unsigned day_of_month(Date date) { return static_cast<unsigned>(std::chrono::year_month_day{date}.day()); }

bool contains_weekday(const std::vector<int>& weekdays, int weekday) {
  return std::ranges::find(weekdays, weekday) != weekdays.end();
}

// Days from the start of the week to `weekday`, 0 to 6; with `wkst` 6, Sunday is 0 and Monday 1.
int position(int weekday, int wkst) { return ((weekday - wkst) % 7 + 7) % 7; }

bool month_index_formable(std::int64_t index) { return index >= -9999 * 12 && index <= 9999 * 12 + 11; }

// Steps 1, 3 and 4 of the common gate: false when the rule yields nothing.
bool passes_gate(const ParsedRule& rule) {
  if (!rule.freq || rule.parts.empty()) return false;
  // A missing COUNT means unlimited, but a stored zero or negative one permits no instance at all.
  if (rule.count && *rule.count < 1) return false;
  return *rule.freq == "DAILY" || *rule.freq == "WEEKLY" || *rule.freq == "MONTHLY";
}

// A list whose entries were all unreadable is present but empty; it has to act like a missing
// part, not like a filter that matches nothing.
bool has_entries(const auto& list) { return list && !list->empty(); }

bool until_allows(const IcsTime& until, Date date, std::int64_t utc) {
  // Both bounds are inclusive. A date UNTIL admits the whole local day, whereas a date-time cuts
  // by instant and can split a day. Without a usable UNTIL there is no limit.
  if (until.is_date()) return date <= until.date;
  if (until.is_date_time()) return utc <= until.utc;
  return true;
}

// The results of one period's candidates after P earlier instances.
std::vector<std::int64_t> walk_period(const std::vector<RuleCandidate>& candidates, Date date, std::int64_t earlier,
                                      const ParsedRule& rule) {
  std::vector<std::int64_t> out;
  std::int64_t number = earlier;
  for (const RuleCandidate& c : candidates) {
    if (rule.count) {
      // Candidates on other dates of the period use up COUNT as well. With 3 earlier, COUNT=5 and
      // candidates on Monday, Wednesday and Friday, these get 4, 5 and 6, so a question about
      // Friday finds nothing.
      number = sat_add(number, 1);
      if (number > *rule.count) break;
    }
    if (c.date == date && until_allows(rule.until, c.date, c.utc)) out.push_back(c.utc);
  }
  return out;
}

// The instances before period k, from the periods `period(j)`; none when
// COUNT is reached on the way.
template <typename Period>
std::optional<std::int64_t> earlier_instances(std::int64_t k, std::int64_t exact_limit, std::size_t this_period,
                                              std::int64_t count, Period period) {
  if (k == 0) return 0;
  if (k <= exact_limit) {
    std::int64_t p = 0;
    for (std::int64_t j = 0; j < k; ++j) {
      p = sat_add(p, static_cast<std::int64_t>(period(j).size()));
      // Once COUNT is used up before period k, nothing in it can be an instance, and the remaining
      // periods need not be built.
      if (p >= count) return std::nullopt;
    }
    return p;
  }
  // Past the limit the periods between are taken to be as large as this one: 2 instances in the
  // first, 3 in this one and k = 1041 give 2 + 3 * 1040 = 3122.
  return sat_add(static_cast<std::int64_t>(period(0).size()),
                 sat_mul(static_cast<std::int64_t>(this_period), k - 1));
}

}  // namespace

bool rule_occurs_on_date(const IcsTime& dtstart, std::string_view rule_text, Date date,
                         std::int32_t local_offset_seconds, const ZoneSource& zones) {
  const ParsedRule rule = parse_rule(rule_text, local_offset_seconds, zones);
  if (!rule.freq || rule.parts.empty()) return false;
  // Compares whole days, so a date-time UNTIL still admits the all-day event on its own wall date.
  if (rule.until.valid() && rule.until.wall_date() < date) return false;
  if (!passes_gate(rule)) return false;
  const Date start = dtstart.wall_date();
  const std::int64_t interval = rule.interval;
  if (*rule.freq == "DAILY") {
    const std::int64_t n = days_of(date) - days_of(start);
    if (n < 0 || n % interval != 0) return false;
    // An all-day event has one instance a day, so 1 and -1 are the positions that can pick it; a
    // list with neither selects nothing.
    if (has_entries(rule.bysetpos) && std::ranges::find(*rule.bysetpos, 1) == rule.bysetpos->end() &&
        std::ranges::find(*rule.bysetpos, -1) == rule.bysetpos->end()) {
      return false;
    }
    const std::vector<int> weekdays = has_entries(rule.byday) ? sorted_weekdays(*rule.byday) : std::vector<int>{};
    if (!weekdays.empty() && !contains_weekday(weekdays, weekday_of(date))) return false;
    if (!rule.count) return true;
    // Weekday filtering makes the gaps uneven, so matching days are counted one by one, `date`
    // included. Starting on a Monday with MO,WE and n = 7, days 0, 2 and 7 match, so `date` is
    // number 3.
    if (!weekdays.empty() && n < kExactDailyDays) {
      std::int64_t c = 0;
      for (std::int64_t k = 0; k <= n; k += interval) {
        if (contains_weekday(weekdays, weekday_of(start + std::chrono::days{k}))) ++c;
      }
      return c <= *rule.count;
    }
    // Here the quotient serves as the zero-based number of the day, hence < and not <=: with an
    // interval of 2 and n = 6 it is 3, which needs COUNT of at least 4.
    return n / interval < *rule.count;
  }
  if (*rule.freq == "WEEKLY") {
    // Whole weeks are compared, so WKST can change the answer. With an interval of 2 and a Tuesday
    // start, the Sunday 5 days later is in week 0 if weeks start on Monday, but in the skipped
    // week 1 if they start on Sunday.
    const std::int64_t w = (days_of(week_start(date, rule.wkst)) - days_of(week_start(start, rule.wkst))) / 7;
    if (w < 0 || w % interval != 0) return false;
    const std::int64_t k = w / interval;
    std::vector<int> list = has_entries(rule.byday) ? sorted_weekdays(*rule.byday) : std::vector<int>{};
    if (list.empty()) list = {weekday_of(start)};
    const std::vector<int> chosen = apply_bysetpos(list, rule.bysetpos);
    if (!contains_weekday(chosen, weekday_of(date))) return false;
    if (!rule.count) return true;
    const int ps = position(weekday_of(start), rule.wkst);
    const int pt = position(weekday_of(date), rule.wkst);
    // DTSTART takes a number of its own when the chosen weekdays leave it out.
    std::int64_t n = contains_weekday(chosen, weekday_of(start)) ? 0 : 1;
    auto count_if = [&](auto test) {
      return static_cast<std::int64_t>(std::ranges::count_if(chosen, [&](int x) { return test(position(x, rule.wkst)); }));
    };
    if (k == 0) {
      n += count_if([&](int p) { return ps <= p && p <= pt; });
    } else {
      // Adds the rest of the first week, the full weeks between, and this week up to `date`.
      // Starting on a Wednesday with MO,WE,FR and Monday weeks, the Monday at k = 2 gets 2 + 3 + 1
      // = 6.
      n = sat_add(n, count_if([&](int p) { return p >= ps; }));
      n = sat_add(n, sat_mul(static_cast<std::int64_t>(chosen.size()), k - 1));
      n = sat_add(n, count_if([&](int p) { return p <= pt; }));
    }
    return n <= *rule.count;
  }
  // MONTHLY
  const std::int64_t m = month_index(date) - month_index(start);
  if (m < 0 || m % interval != 0) return false;
  const std::chrono::year_month_day t{date};
  const unsigned start_day = day_of_month(start);
  const std::vector<Date> days = month_days_with_setpos(static_cast<int>(t.year()), static_cast<unsigned>(t.month()),
                                                        start_day, rule.byday, rule.bymonthday, rule.bysetpos);
  if (std::ranges::find(days, date) == days.end()) return false;
  if (!rule.count) return true;
  if (m > kExactAllDayMonths) return m / interval < *rule.count;
  // Counts real days, because months can yield different numbers of them. From January 31 without
  // BYDAY or BYMONTHDAY, February and April give none, so May 31 is number 3 and July 31 fails a
  // COUNT of 3.
  std::int64_t c = 0;
  for (std::int64_t j = 0; j * interval <= m; ++j) {
    const std::int64_t index = month_index(start) + j * interval;
    std::vector<Date> month = month_days_with_setpos(year_of_index(index), month_of_index(index), start_day, rule.byday,
                                                     rule.bymonthday, rule.bysetpos);
    if (j == 0 && std::ranges::find(month, start) == month.end()) {
      // Inserted in sorted position, so DTSTART is counted in the first month even when the rule
      // does not select it.
      month.insert(std::ranges::upper_bound(month, start), start);
    }
    for (Date x : month) {
      if (x < start || x > date) continue;
      if (++c > *rule.count) return false;
    }
  }
  return c <= *rule.count;
}

std::vector<std::int64_t> rule_starts_on_date(const IcsTime& dtstart, std::string_view rule_text, Date date,
                                              std::int32_t local_offset_seconds, const ZoneSource& zones) {
  const ParsedRule rule = parse_rule(rule_text, local_offset_seconds, zones);
  if (!dtstart.is_date_time() || !passes_gate(rule)) return {};
  const Date start = dtstart.wall_date();
  const std::int64_t interval = rule.interval;
  RuleContext context;
  context.wkst = rule.wkst;
  context.dtstart = dtstart;
  // Points into the local `rule`, which therefore has to live as long as `context`.
  context.parts = &rule.parts;
  context.local_offset_seconds = local_offset_seconds;
  context.byday = rule.byday;
  context.bymonthday = rule.bymonthday;
  context.bysetpos = rule.bysetpos;
  context.has_time_parts = rule.has_time_parts;
  context.has_setpos = rule.has_setpos;

  auto answer = [&](const std::vector<RuleCandidate>& candidates, std::int64_t k, std::int64_t exact_limit,
                    auto period) -> std::vector<std::int64_t> {
    // Leaves before any earlier period is built, so a date the rule does not hit costs one period.
    if (std::ranges::none_of(candidates, [&](const RuleCandidate& c) { return c.date == date; })) return {};
    if (!rule.count) return walk_period(candidates, date, 0, rule);
    auto earlier = earlier_instances(k, exact_limit, candidates.size(), *rule.count, period);
    // The extrapolated path returns its number even when COUNT is already reached, so that is
    // tested here too.
    if (!earlier || *earlier >= *rule.count) return {};
    return walk_period(candidates, date, *earlier, rule);
  };

  if (*rule.freq == "MONTHLY") {
    const std::int64_t m = month_index(date) - month_index(start);
    if (m < 0 || m % interval != 0) return {};
    const std::int64_t k = m / interval;
    const std::chrono::year_month_day d{date};
    // The flag k == 0 marks DTSTART's own month, where finish_period may add DTSTART.
    const auto candidates =
        monthly_period_candidates(static_cast<int>(d.year()), static_cast<unsigned>(d.month()), k == 0, context);
    return answer(candidates, k, kExactMonthlyPeriods, [&](std::int64_t j) {
      const std::int64_t index = month_index(start) + j * interval;
      if (!month_index_formable(index)) return std::vector<RuleCandidate>{};
      return monthly_period_candidates(year_of_index(index), month_of_index(index), j == 0, context);
    });
  }
  if (*rule.freq == "WEEKLY") {
    const Date first_week = week_start(start, rule.wkst);
    const Date this_week = week_start(date, rule.wkst);
    const std::int64_t w = (days_of(this_week) - days_of(first_week)) / 7;
    if (w < 0 || w % interval != 0) return {};
    const std::int64_t k = w / interval;
    // Must be set before any weekly candidates are built; the lambda below reads the same context
    // by reference.
    context.weekdays = has_entries(rule.byday) ? sorted_weekdays(*rule.byday) : std::vector<int>{};
    if (context.weekdays.empty()) context.weekdays = {weekday_of(start)};
    const auto candidates = weekly_period_candidates(this_week, k == 0, context);
    return answer(candidates, k, kExactWeeklyPeriods, [&](std::int64_t j) {
      const Date week = first_week + std::chrono::days{j * interval * 7};
      if (!date_formable(week)) return std::vector<RuleCandidate>{};
      return weekly_period_candidates(week, j == 0, context);
    });
  }
  // DAILY
  const std::int64_t n = days_of(date) - days_of(start);
  if (n < 0 || n % interval != 0) return {};
  const std::int64_t k = n / interval;
  const std::vector<int> weekdays = has_entries(rule.byday) ? sorted_weekdays(*rule.byday) : std::vector<int>{};
  if (!weekdays.empty() && !contains_weekday(weekdays, weekday_of(date))) return {};
  // BYSETPOS counts over all times of the day, before those earlier than DTSTART are removed.
  const std::vector<std::int64_t> times =
      apply_bysetpos(expand_times_of_day(dtstart, date, rule.parts, local_offset_seconds), rule.bysetpos);
  std::vector<std::int64_t> kept;
  for (std::int64_t utc : times) {
    if (utc >= dtstart.utc && until_allows(rule.until, date, utc)) kept.push_back(utc);
  }
  if (kept.empty() || !rule.count) return kept;
  // Uses the unfiltered number of times, since `kept` may have been cut by UNTIL, which says
  // nothing about earlier days.
  const auto t = static_cast<std::int64_t>(times.size());
  std::int64_t earlier = 0;
  if (date != start) {
    const auto first_times =
        apply_bysetpos(expand_times_of_day(dtstart, start, rule.parts, local_offset_seconds), rule.bysetpos);
    // DTSTART's day contributes what is left from DTSTART on: hours 8, 12 and 18 with a start at
    // 12:00 give 2.
    const auto first_number = static_cast<std::int64_t>(
        std::ranges::count_if(first_times, [&](std::int64_t utc) { return utc >= dtstart.utc; }));
    if (!weekdays.empty() && n < kExactDailyDays) {
      for (std::int64_t j = 0; j < n; j += interval) {
        if (!contains_weekday(weekdays, weekday_of(start + std::chrono::days{j}))) continue;
        earlier = sat_add(earlier, j == 0 ? first_number : t);
        if (earlier >= *rule.count) return {};
      }
    } else {
      // k is at least 1 here, as `date` lies after the start. With 2 on the first day, 3 a day and
      // k = 4, this is 2 + 3 * 3 = 11.
      earlier = sat_add(first_number, sat_mul(t, k - 1));
    }
  }
  if (earlier >= *rule.count) return {};
  const std::int64_t left = *rule.count - earlier;
  // With 11 earlier and COUNT=12, one place is left and the first kept time takes it.
  if (static_cast<std::int64_t>(kept.size()) > left) kept.resize(static_cast<std::size_t>(left));
  return kept;
}

}  // namespace vurn::integrations::calendar_ics

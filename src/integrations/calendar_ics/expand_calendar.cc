/*
 * Turns the text of a calendar feed into the occurrences that overlap one local day. Data flows
 * one way: lines are unfolded, properties are gathered into events, the replaced instances are
 * collected by UID, and the events are then expanded into an emitter that drops duplicates and
 * sorts. Collecting has to finish before expansion, because an override may stand after the series
 * it changes. All-day events are matched by calendar date, timed ones by UTC instants against the
 * day's window. No feed data is kept between calls.
 */
#include "integrations/calendar_ics/expand_calendar.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "domain/text/case_mapping.h"
#include "domain/text/white_space.h"
#include "integrations/calendar_ics/rule_day.h"

namespace vurn::integrations::calendar_ics {
namespace {

using domain::text::trim_white_space;

constexpr std::string_view kDefaultCalendarName = "ICS";
constexpr std::string_view kDefaultTitle = "日程";

// The raw properties of one VEVENT. A missing date and an unreadable one look the same here, both
// Kind::Invalid, and a missing DURATION looks like a rejected one.
struct IcsEvent {
  std::optional<std::int64_t> duration;  // seconds
  std::string uid;
  std::string summary;
  std::string status;
  std::string transp;
  std::vector<IcsTime> exdates;
  std::optional<std::string> rrule;
  IcsTime dtstart;
  IcsTime dtend;
  IcsTime recurrence_id;
};

void read_property(IcsEvent& event, std::string_view name, std::string_view params, std::string_view value,
                   std::int32_t offset, const ZoneSource& zones) {
  // Names match in any letter case. A repeated property overwrites the earlier value, except
  // EXDATE, whose values add up over several lines.
  const std::string key = domain::text::ascii_uppercase(name);
  if (key == "UID") {
    event.uid = trim_white_space(value);
  } else if (key == "SUMMARY") {
    event.summary = unescape_ics_text(value);
  } else if (key == "STATUS") {
    event.status = trim_white_space(value);
  } else if (key == "TRANSP") {
    event.transp = trim_white_space(value);
  } else if (key == "RRULE") {
    event.rrule = std::string(trim_white_space(value));
  } else if (key == "DTSTART") {
    event.dtstart = parse_ics_datetime(params, value, offset, zones);
  } else if (key == "DTEND") {
    event.dtend = parse_ics_datetime(params, value, offset, zones);
  } else if (key == "RECURRENCE-ID") {
    event.recurrence_id = parse_ics_datetime(params, value, offset, zones);
  } else if (key == "EXDATE") {
    std::size_t start = 0;
    // One EXDATE line may carry several comma-separated values sharing the same parameters. An
    // empty or unreadable piece is dropped without losing its neighbours.
    for (;;) {
      const std::size_t end = value.find(',', start);
      IcsTime t = parse_ics_datetime(params, value.substr(start, end == std::string_view::npos ? end : end - start),
                                     offset, zones);
      if (t.valid()) event.exdates.push_back(std::move(t));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  } else if (key == "DURATION") {
    event.duration = parse_ics_duration(value);
  }
}

// An EXDATE or override value removes this instance: the same instant, or a
// date equal to `day`.
bool removes(const IcsTime& value, std::int64_t start_s, Date day) {
  // Instants are compared, not written text, so an EXDATE of 20240102T010000Z removes a 09:00
  // start in Asia/Shanghai.
  if (value.is_date_time()) return value.utc == start_s;
  return value.is_date() && value.date == day;
}

// Collects occurrences for one call, judging progress against the fixed time it was given.
// finish() moves the results out, so it comes last.
class Emitter {
 public:
  Emitter(std::string calendar, std::int64_t now_ms) : calendar_(std::move(calendar)), now_ms_(now_ms) {}

  void emit(const IcsEvent& event, const std::string& title, std::int64_t start_ms, std::int64_t end_ms,
            bool all_day) {
    CalendarOccurrence o;
    // Without a UID, start and title stand in, so two differently named meetings at the same time
    // stay apart.
    o.id = event.uid.empty() ? "ics:" + std::to_string(start_ms) + ":" + title : event.uid;
    o.title = title;
    o.calendar = calendar_;
    o.start_ms = start_ms;
    o.end_ms = end_ms;
    o.all_day = all_day;
    // The end is exclusive: a meeting that ends exactly now is no longer in progress.
    o.in_progress = !all_day && start_ms <= now_ms_ && now_ms_ < end_ms;
    // The start and end belong to the key because the instances of a series share one UID. The NUL
    // separators keep the joined parts from running together.
    std::string key = o.id;
    key += '\0';
    key += std::to_string(start_ms);
    key += '\0';
    key += std::to_string(end_ms);
    if (!seen_.insert(std::move(key)).second) return;
    out_.push_back(std::move(o));
  }

  std::vector<CalendarOccurrence> finish() {
    // Timed occurrences come before all-day ones, then by start. The stable sort keeps ties in the
    // order they were emitted.
    std::stable_sort(out_.begin(), out_.end(), [](const CalendarOccurrence& a, const CalendarOccurrence& b) {
      if (a.all_day != b.all_day) return !a.all_day;
      return a.start_ms < b.start_ms;
    });
    return std::move(out_);
  }

 private:
  std::string calendar_;
  std::int64_t now_ms_;
  std::unordered_set<std::string> seen_;
  std::vector<CalendarOccurrence> out_;
};

}  // namespace

std::string unescape_ics_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // A lone backslash at the very end has nothing to escape and is dropped.
    if (++i == value.size()) break;
    const char next = value[i];
    // An escaped comma, semicolon or backslash yields the character itself, so "a\, b\nc" becomes
    // "a, b c".
    out += (next == 'n' || next == 'N') ? ' ' : next;
  }
  return std::string(trim_white_space(out));
}

std::optional<std::int64_t> parse_ics_duration(std::string_view raw) {
  std::string_view value = trim_white_space(raw);
  if (value.starts_with('-')) return std::nullopt;
  while (value.starts_with('+')) value.remove_prefix(1);
  if (!value.starts_with('P')) return std::nullopt;
  value.remove_prefix(1);
  // `pending` holds a number still waiting for its unit, and `time` tells whether the T has been
  // passed. PT1H30M adds 1 × 3600 and 30 × 60, giving 5400.
  std::int64_t total = 0;
  std::optional<std::int64_t> pending;
  bool time = false;
  for (char c : value) {
    if (c >= '0' && c <= '9') {
      std::int64_t n = pending.value_or(0);
      if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n)) return std::nullopt;
      pending = n;
      continue;
    }
    if (c == 'T') {
      // A second T, or a number cut off by it as in "P5T", is malformed.
      if (time || pending) return std::nullopt;
      time = true;
      continue;
    }
    std::int64_t unit = 0;
    // Weeks and days are accepted before the T, hours, minutes and seconds after it. M before the
    // T is therefore refused rather than read as minutes.
    if (c == 'W' && !time) unit = 604'800;
    else if (c == 'D' && !time) unit = 86'400;
    else if (c == 'H' && time) unit = 3'600;
    else if (c == 'M' && time) unit = 60;
    else if (c == 'S' && time) unit = 1;
    else return std::nullopt;
    if (!pending) return std::nullopt;
    std::int64_t add = 0;
    if (__builtin_mul_overflow(*pending, unit, &add) || __builtin_add_overflow(total, add, &total)) {
      return std::nullopt;
    }
    pending.reset();
  }
  // Digits left without a unit, as in "PT15", are refused, and so are a bare "P" and "PT0S", whose
  // total is 0. P366D is exactly the limit and passes.
  if (pending || total < 1 || total > kMaxEventSeconds) return std::nullopt;
  return total;
}

std::vector<std::string> unfold_ics_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The `<=` lets empty text, or text after a final newline, yield one empty line. That line has
  // no colon, so expand_calendar skips it.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (line.ends_with('\r')) line.remove_suffix(1);
    // Exactly one leading space or tab marks the fold and is removed; further blanks are content.
    // The first line has nothing to continue and is kept whole.
    if (!lines.empty() && (line.starts_with(' ') || line.starts_with('\t'))) {
      lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

std::vector<CalendarOccurrence> expand_calendar(std::string_view text, Date local_date,
                                                std::int32_t local_offset_seconds, std::int64_t now_ms,
                                                const ZoneSource& zones) {
  // Local midnight as a UTC instant in milliseconds. For 2024-01-02 at offset 28800: (1704153600 -
  // 28800) * 1000 = 1704124800000, which is 16:00 UTC the day before.
  const std::int64_t window_start = (seconds_of(local_date) - local_offset_seconds) * 1000;
  // The last millisecond of the day, inclusive, hence the `<=` in the overlap tests below.
  const std::int64_t window_end = window_start + 86'399'999;

  std::string calendar(kDefaultCalendarName);
  std::vector<IcsEvent> events;
  std::optional<IcsEvent> open;
  for (const std::string& line : unfold_ics_lines(text)) {
    if (domain::text::ascii_iequals(line, "END:VEVENT")) {
      // An event is kept once its END line is seen, so one cut off by the end of the feed is
      // dropped. A stray END does nothing.
      if (open) events.push_back(std::move(*open));
      open.reset();
      continue;
    }
    if (domain::text::ascii_iequals(line, "BEGIN:VEVENT")) {
      // A BEGIN inside an unfinished event discards what had been read of it.
      open.emplace();
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name_part = std::string_view(line).substr(0, colon);
    const std::string_view value = std::string_view(line).substr(colon + 1);
    const std::size_t semicolon = name_part.find(';');
    const std::string_view name = name_part.substr(0, semicolon);
    const std::string_view params =
        semicolon == std::string_view::npos ? std::string_view() : name_part.substr(semicolon + 1);
    // Inside an event the properties belong to that event; outside, the calendar name is the one
    // thing read, and the last non-blank one wins.
    if (open) {
      read_property(*open, name, params, value, local_offset_seconds, zones);
    } else if (domain::text::ascii_iequals(name, "X-WR-CALNAME") && !domain::text::is_blank(value)) {
      calendar = unescape_ics_text(value);
    }
  }

  std::unordered_map<std::string, std::vector<IcsTime>> overrides;
  for (const IcsEvent& e : events) {
    // Cancelled overrides are collected too: they must still remove the instance from their
    // series, although the loop below emits nothing for them.
    if (!e.uid.empty() && e.recurrence_id.valid()) overrides[e.uid].push_back(e.recurrence_id);
  }

  Emitter emitter(std::move(calendar), now_ms);
  static const std::vector<IcsTime> kNone;
  for (const IcsEvent& event : events) {
    if (domain::text::ascii_iequals(event.status, "cancelled") ||
        domain::text::ascii_iequals(event.transp, "transparent") || !event.dtstart.valid()) {
      continue;
    }
    const std::string title = event.summary.empty() ? std::string(kDefaultTitle) : event.summary;
    const std::vector<IcsTime>* replaced = &kNone;
    // An event that is itself an override skips this lookup. Its own RECURRENCE-ID is in the list
    // and would remove it whenever its start had not moved.
    if (!event.recurrence_id.valid() && !event.uid.empty()) {
      if (auto found = overrides.find(event.uid); found != overrides.end()) replaced = &found->second;
    }
    // `day` is the written date in the event's own zone, which is what a date-only EXDATE refers
    // to.
    auto excluded = [&](std::int64_t start_s, Date day) {
      auto hit = [&](const IcsTime& v) { return removes(v, start_s, day); };
      return std::ranges::any_of(event.exdates, hit) || std::ranges::any_of(*replaced, hit);
    };

    if (event.dtstart.is_date()) {
      const Date s = event.dtstart.date;
      // `e` is exclusive: 1 May to 3 May covers the 1st and 2nd. A DTEND that is missing, not a
      // date or not later than the start leaves one day.
      const Date e = event.dtend.is_date() && event.dtend.date > s ? event.dtend.date : s + std::chrono::days{1};
      auto day_hit = [&](const IcsTime& v) {
        return (v.is_date() && v.date == local_date) || (v.is_date_time() && v.wall_date() == local_date);
      };
      const bool skip = std::ranges::any_of(event.exdates, day_hit) || std::ranges::any_of(*replaced, day_hit);
      bool occurs = s <= local_date && local_date < e;
      // The rule is consulted when the first span misses the day, and not for days before the
      // series starts.
      if (!occurs && event.rrule && local_date >= s) {
        occurs = rule_occurs_on_date(event.dtstart, *event.rrule, local_date, local_offset_seconds, zones);
      }
      // The occurrence gets the bounds of the requested day, not of its whole span.
      if (occurs && !skip) emitter.emit(event, title, window_start, window_end, true);
      continue;
    }

    std::int64_t duration = event.duration.value_or(kDefaultEventSeconds);
    // A DTEND after the start takes precedence over DURATION. A span above the limit falls back to
    // 30 minutes, which also bounds how far back the search below can reach.
    if (event.dtend.is_date_time() && event.dtend.utc > event.dtstart.utc) {
      duration = event.dtend.utc - event.dtstart.utc;
      if (duration > kMaxEventSeconds) duration = kDefaultEventSeconds;
    }
    const std::int64_t duration_ms = duration * 1000;
    if (!event.rrule) {
      if (excluded(event.dtstart.utc, event.dtstart.wall_date())) continue;
      const std::int64_t start = event.dtstart.utc * 1000;
      const std::int64_t end = start + duration_ms;
      // An event ending exactly at midnight does not touch the day that begins there.
      if (window_start < end && start <= window_end) emitter.emit(event, title, start, end, false);
      continue;
    }
    // The earliest start that can still touch the window: its end must lie past window_start,
    // hence the extra millisecond. Both dates are taken in the event's zone, since the rule is
    // evaluated on that zone's dates.
    auto first = local_date_of_instant(event.dtstart.zone, local_offset_seconds, window_start - duration_ms + 1);
    auto last = local_date_of_instant(event.dtstart.zone, local_offset_seconds, window_end);
    if (!first || !last) continue;
    // No instance comes before the date of DTSTART, however long the duration.
    const Date stop = std::max(*first, event.dtstart.wall_date());
    // Days are walked from latest to earliest, so the instances nearest the requested day are
    // found first.
    for (Date d = *last; d >= stop; d -= std::chrono::days{1}) {
      bool before_window = false;
      for (std::int64_t start_s :
           rule_starts_on_date(event.dtstart, *event.rrule, d, local_offset_seconds, zones)) {
        if (excluded(start_s, d)) continue;
        const std::int64_t start = start_s * 1000;
        const std::int64_t end = start + duration_ms;
        if (!(window_start < end && start <= window_end)) continue;
        // Set after the exclusion and overlap tests, so a removed instance does not end the walk
        // and an older one still running can be found.
        if (start < window_start) before_window = true;
        emitter.emit(event, title, start, end, false);
      }
      // Once an instance carried over from before the window is emitted, earlier days are not
      // searched. The check stands after the inner loop so that the other starts of the same date
      // are still handled.
      if (before_window) break;
    }
  }
  return emitter.finish();
}

}  // namespace vurn::integrations::calendar_ics

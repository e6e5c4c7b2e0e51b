/*
 * Reads feed date values and converts between wall clocks and UTC. A parsed value keeps both its
 * wall clock and its UTC instant, so later steps can match by written date or by moment. Zone
 * names go to a ZoneSource, whose system version caches what it loads under a mutex. A date-time
 * whose named zone cannot be used is read as floating, in the local offset passed in.
 */
#include "integrations/calendar_ics/ics_time.h"

#include <algorithm>

#include "domain/text/case_mapping.h"
#include "domain/text/white_space.h"
#include "platform/clock/time_zone.h"

namespace vurn::integrations::calendar_ics {
namespace {

constexpr std::int64_t kDaySeconds = 86'400;

// Adapts the platform's time zone to the ZoneRules interface and owns it.
class TzifRules final : public ZoneRules {
 public:
  explicit TzifRules(platform::TimeZone zone) : zone_(std::move(zone)) {}
  std::int32_t offset_at(std::int64_t utc_s) const override { return zone_.offset_at(utc_s); }
  std::vector<std::int64_t> instants_of(std::int64_t wall_s) const override { return zone_.instants_of(wall_s); }

 private:
  platform::TimeZone zone_;
};

class SystemZones final : public ZoneSource {
 public:
  std::shared_ptr<const ZoneRules> find(std::string_view name) const override {
    // The lock is held through the load as well, so threads asking for the same name at once load
    // it one time.
    std::lock_guard lock(mutex_);
    auto found = cache_.find(name);
    if (found != cache_.end()) return found->second;
    std::shared_ptr<const ZoneRules> rules;
    if (auto zone = platform::TimeZone::load(name)) rules = std::make_shared<TzifRules>(std::move(*zone));
    // A failed load is stored as null too, so an unknown name is not looked up on disk again
    // during the process.
    cache_.emplace(std::string(name), rules);
    return rules;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<const ZoneRules>, std::less<>> cache_;
};

// True for empty text, so callers check the length themselves.
bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits alone and has no overflow check; the callers pass at most four.
int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// "%Y%m%d" on exactly eight digits.
std::optional<Date> read_date(std::string_view text) {
  if (text.size() != 8 || !all_digits(text)) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{number(text.substr(0, 4))},
                                        std::chrono::month{static_cast<unsigned>(number(text.substr(4, 2)))},
                                        std::chrono::day{static_cast<unsigned>(number(text.substr(6, 2)))}};
  // Refuses dates the calendar lacks, such as 20230229.
  if (!ymd.ok()) return std::nullopt;
  return Date{ymd};
}

// "%Y%m%dT%H%M%S", nothing else: the wall clock in seconds.
std::optional<std::int64_t> read_date_time(std::string_view text) {
  if (text.size() != 15 || text[8] != 'T' || !all_digits(text.substr(9))) return std::nullopt;
  auto date = read_date(text.substr(0, 8));
  if (!date) return std::nullopt;
  const int h = number(text.substr(9, 2));
  const int m = number(text.substr(11, 2));
  const int s = number(text.substr(13, 2));
  // A leap second written as 60 is refused.
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  // The wall clock is counted as if it were UTC: 19700102T010000 gives 86400 + 3600 = 90000.
  return seconds_of(*date) + h * 3600 + m * 60 + s;
}

std::shared_ptr<const ZoneRules> zone_named(std::string_view name, const ZoneSource& zones) {
  // The name as written is tried first; the Windows table is a fallback and matches exactly,
  // including letter case.
  if (auto rules = zones.find(name)) return rules;
  for (const auto& [windows, iana] : kWindowsZoneNames) {
    if (windows == name) return zones.find(iana);
  }
  return nullptr;
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

const ZoneSource& system_zones() {
  static const SystemZones zones;
  return zones;
}

bool date_formable(Date date) {
  // The year is bounded explicitly because std::chrono::year itself accepts years beyond 9999.
  const std::chrono::year_month_day ymd{date};
  return ymd.ok() && ymd.year() >= std::chrono::year{-9999} && ymd.year() <= std::chrono::year{9999};
}

std::int64_t days_of(Date date) { return date.time_since_epoch().count(); }

// c_encoding counts Sunday as 0, so adding 6 modulo 7 moves Monday to 0 and Sunday to 6.
int weekday_of(Date date) { return static_cast<int>((std::chrono::weekday{date}.c_encoding() + 6) % 7); }

Date date_of_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / kDaySeconds;
  // Division rounds toward zero, so times before 1970 need a step down: -1 second belongs to day
  // -1, not day 0.
  if (seconds % kDaySeconds < 0) --days;
  return Date{std::chrono::days{days}};
}

std::int64_t seconds_of(Date date) { return days_of(date) * kDaySeconds; }

Date IcsTime::wall_date() const { return kind == Kind::Date ? date : date_of_seconds(wall); }

IcsTime parse_ics_datetime(std::string_view params, std::string_view raw_value, std::int32_t local_offset_seconds,
                           const ZoneSource& zones) {
  const std::string_view value = domain::text::trim_white_space(raw_value);
  const std::string upper = domain::text::ascii_uppercase(params);
  // "VALUE=DATE" is also the beginning of "VALUE=DATE-TIME", so the longer form has to be ruled
  // out.
  const bool date_param =
      upper.find("VALUE=DATE") != std::string::npos && upper.find("VALUE=DATE-TIME") == std::string::npos;
  IcsTime out;
  // Eight bare digits count as a date even without the parameter. With it, a longer value is cut
  // to its first eight characters, so 20240501T090000 reads as 1 May.
  if (date_param || (value.size() == 8 && all_digits(value))) {
    if (value.size() < 8) return out;
    if (auto date = read_date(value.substr(0, 8)); date && date_formable(*date)) {
      out.kind = IcsTime::Kind::Date;
      out.date = *date;
    }
    return out;
  }
  // A trailing Z settles the zone, and a TZID parameter beside it is ignored.
  if (value.ends_with('Z')) {
    auto wall = read_date_time(value.substr(0, value.size() - 1));
    if (!wall) return out;
    out.kind = IcsTime::Kind::DateTime;
    out.zone.kind = IcsZone::Kind::Utc;
    out.utc = out.wall = *wall;
    return out;
  }
  auto wall = read_date_time(value);
  if (!wall) return out;
  out.kind = IcsTime::Kind::DateTime;
  out.wall = *wall;
  std::size_t start = 0;
  while (start <= params.size()) {
    const std::size_t end = std::min(params.find(';', start), params.size());
    const std::string_view piece = params.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq != 4 || !domain::text::ascii_iequals(piece.substr(0, 4), "TZID")) continue;
    const std::string_view name = strip_quotes(domain::text::trim_white_space(piece.substr(eq + 1)));
    auto rules = zone_named(name, zones);
    // An unknown zone is no error: the remaining parameters are tried, then the floating reading
    // below.
    if (!rules) continue;
    IcsZone zone{IcsZone::Kind::Named, std::string(name), rules};
    // Gives nothing for a wall clock skipped by a clock change, such as 02:30 on 2024-03-10 in New
    // York; that value also ends up floating.
    if (auto utc = zone_local_to_utc(zone, *wall, local_offset_seconds)) {
      out.zone = std::move(zone);
      out.utc = *utc;
      return out;
    }
  }
  out.zone.kind = IcsZone::Kind::Floating;
  // With an offset of 28800, a written 09:00 becomes 01:00 UTC.
  out.utc = *wall - local_offset_seconds;
  return out;
}

std::optional<std::int64_t> zone_local_to_utc(const IcsZone& zone, std::int64_t wall_s,
                                              std::int32_t local_offset_seconds) {
  switch (zone.kind) {
    case IcsZone::Kind::Utc:
      return wall_s;
    case IcsZone::Kind::Floating:
      return wall_s - local_offset_seconds;
    case IcsZone::Kind::Named: {
      if (!zone.rules) return std::nullopt;
      auto instants = zone.rules->instants_of(wall_s);
      if (instants.empty()) return std::nullopt;
      // Instants are ascending, so a wall clock that occurs twice resolves to its first
      // occurrence.
      return instants.front();
    }
  }
  return std::nullopt;
}

std::optional<Date> local_date_of_instant(const IcsZone& zone, std::int32_t local_offset_seconds,
                                          std::int64_t utc_ms) {
  std::int64_t seconds = utc_ms / 1000;
  // Rounds down as date_of_seconds does, so -1 ms falls in second -1 and keeps its date in 1969.
  if (utc_ms % 1000 < 0) --seconds;
  if (zone.kind == IcsZone::Kind::Floating) seconds += local_offset_seconds;
  // The offset is looked up with the UTC seconds before they are shifted. A UTC zone adds nothing,
  // as does a named one without rules.
  if (zone.kind == IcsZone::Kind::Named && zone.rules) seconds += zone.rules->offset_at(seconds);
  const Date date = date_of_seconds(seconds);
  if (!date_formable(date)) return std::nullopt;
  return date;
}

}  // namespace vurn::integrations::calendar_ics

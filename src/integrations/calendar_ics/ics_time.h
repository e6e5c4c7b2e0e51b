#pragma once
// Date and date-time values of a calendar feed (DTSTART, DTEND, EXDATE,
// RECURRENCE-ID, a rule's UNTIL) with their zone, and the conversions
// between a zone's wall clock and UTC. Zone rules come from a ZoneSource;
// the system one reads the tzdata files and is safe on any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vurn::integrations::calendar_ics {

using Date = std::chrono::sys_days;

// The rules of one named zone.
class ZoneRules {
 public:
  virtual ~ZoneRules() = default;
  // Seconds east of UTC at the Unix time `utc_s`.
  virtual std::int32_t offset_at(std::int64_t utc_s) const = 0;
  // The Unix times whose wall clock is `wall_s` (a local calendar read as
  // UTC), ascending: none in a gap, two in a fold.
  virtual std::vector<std::int64_t> instants_of(std::int64_t wall_s) const = 0;
};

// Finds zones by IANA name, exactly as written.
class ZoneSource {
 public:
  virtual ~ZoneSource() = default;
  virtual std::shared_ptr<const ZoneRules> find(std::string_view name) const = 0;
};

// The system's zone files, each loaded once per process.
const ZoneSource& system_zones();

// The Windows display names a TZID may carry, with their IANA zones.
inline constexpr std::pair<std::string_view, std::string_view> kWindowsZoneNames[] = {
    {"UTC", "UTC"},
    {"Coordinated Universal Time", "UTC"},
    {"GMT Standard Time", "Europe/London"},
    {"Greenwich Standard Time", "Europe/London"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"Central Europe Standard Time", "Europe/Berlin"},
    {"China Standard Time", "Asia/Shanghai"},
    {"Taipei Standard Time", "Asia/Shanghai"},
    {"Singapore Standard Time", "Asia/Shanghai"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"Korea Standard Time", "Asia/Seoul"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"Mountain Standard Time", "America/Denver"},
    {"Central Standard Time", "America/Chicago"},
    {"Eastern Standard Time", "America/New_York"},
};

struct IcsZone {
  enum class Kind { Named, Utc, Floating };
  Kind kind = Kind::Floating;
  std::string name;                         // Named: the IANA name
  std::shared_ptr<const ZoneRules> rules;   // Named only
};

struct IcsTime {
  enum class Kind { Date, DateTime, Invalid };
  Kind kind = Kind::Invalid;
  IcsZone zone;          // DateTime only
  Date date{};           // Date only
  std::int64_t utc = 0;  // DateTime: Unix seconds
  std::int64_t wall = 0; // DateTime: the written wall clock, read as UTC seconds

  bool valid() const { return kind != Kind::Invalid; }
  bool is_date() const { return kind == Kind::Date; }
  bool is_date_time() const { return kind == Kind::DateTime; }
  // The written date: `date`, or the date of the wall clock.
  Date wall_date() const;
};

// False for dates whose year lies outside what the calendar types hold.
bool date_formable(Date date);
std::int64_t days_of(Date date);
// Monday 0 … Sunday 6.
int weekday_of(Date date);
Date date_of_seconds(std::int64_t seconds);  // floor
std::int64_t seconds_of(Date date);

// Reads a value with the parameter text of its property line; never fails:
// unreadable input gives Kind::Invalid.
IcsTime parse_ics_datetime(std::string_view params, std::string_view value, std::int32_t local_offset_seconds,
                           const ZoneSource& zones = system_zones());

// The UTC instant (seconds) of a wall clock in a zone: none in a gap; the
// earlier instant in a fold.
std::optional<std::int64_t> zone_local_to_utc(const IcsZone& zone, std::int64_t wall_s,
                                              std::int32_t local_offset_seconds);

// The local date in `zone` of an instant in UTC milliseconds; none outside
// the representable range.
std::optional<Date> local_date_of_instant(const IcsZone& zone, std::int32_t local_offset_seconds,
                                          std::int64_t utc_ms);

}  // namespace vurn::integrations::calendar_ics

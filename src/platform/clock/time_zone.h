#pragma once
// An IANA time zone read from the system's zone files (TZif, under
// /usr/share/zoneinfo): the UTC offset in force at an instant. Beyond the
// last transition the file records, its last offset stays in force.
// Immutable once loaded; safe on any thread.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vurn::platform {

class TimeZone {
 public:
  // None for a name that is not a zone file ("..", absolute paths and other
  // characters are refused before any file is opened).
  static std::optional<TimeZone> load(std::string_view name);
  // The zone of a TZif text, for tests; none when it does not parse.
  static std::optional<TimeZone> parse(std::string_view tzif);

  // Seconds east of UTC at the Unix time `at_s`.
  std::int32_t offset_at(std::int64_t at_s) const;
  // The instants (Unix seconds, ascending) whose local time is `local_s`
  // (seconds of a local calendar read as UTC): none in a gap, two in a fold.
  std::vector<std::int64_t> instants_of(std::int64_t local_s) const;

 private:
  std::vector<std::int64_t> transitions_;    // ascending Unix seconds
  std::vector<std::int32_t> offsets_after_;  // offset from each transition on
  std::int32_t initial_offset_ = 0;
};

}  // namespace vurn::platform

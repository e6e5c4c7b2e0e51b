#pragma once
// The snapshot's view of the computer's clock, so that the window shows and
// reads local times by the system's zone rules rather than its web view's
// own (older) zone data: the UTC offset now and its changes over the span
// of a person's history and reminders, and whether quiet hours hold now as
// the delivery gate decides it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"

namespace vurn::app::snapshot {

// How far back and ahead of now the offsets reach: two years of history,
// and past the 366 days within which a reminder may be set.
inline constexpr std::int64_t kClockPastMs = 730LL * 86'400'000;
inline constexpr std::int64_t kClockAheadMs = 400LL * 86'400'000;

// From `from` (Unix ms) on, local time is UTC plus `offset_seconds`.
struct ClockSpan {
  std::int64_t from = 0;
  std::int32_t offset_seconds = 0;
  friend bool operator==(const ClockSpan&, const ClockSpan&) = default;
};

// The `local_clock` member: the offset in force now and the spans, oldest
// first, the first from kClockPastMs before now. Times before the first span
// take its offset, times after the last the last one's.
struct LocalClock {
  std::int32_t offset_seconds = 0;
  std::vector<ClockSpan> offsets;
  friend bool operator==(const LocalClock&, const LocalClock&) = default;
};

LocalClock local_clock_at(std::int64_t now_ms);
domain::json::Value local_clock_value(std::int64_t now_ms);

// The `quiet_until` member: the end ("HH:MM") of the quiet hours in force at
// `now_ms` by the delivery gate's rule, or none.
std::optional<std::string> quiet_until(const domain::model::Settings& settings, std::int64_t now_ms);

}  // namespace vurn::app::snapshot

template <>
struct vurn::domain::json::Record<vurn::app::snapshot::ClockSpan> : RecordDefaults {
  using T = vurn::app::snapshot::ClockSpan;
  static constexpr std::string_view name = "ClockSpan";
  static constexpr auto fields = std::tuple{
      field("from", &T::from),
      field("offset_seconds", &T::offset_seconds),
  };
};

template <>
struct vurn::domain::json::Record<vurn::app::snapshot::LocalClock> : RecordDefaults {
  using T = vurn::app::snapshot::LocalClock;
  static constexpr std::string_view name = "LocalClock";
  static constexpr auto fields = std::tuple{
      field("offset_seconds", &T::offset_seconds),
      field("offsets", &T::offsets),
  };
};

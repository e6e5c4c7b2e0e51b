#include "app/snapshot/local_clock.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/scheduler/delivery_gate.h"
#include "platform/clock/local_time.h"

namespace vurn::app::snapshot {

namespace {

// The zone's offsets over a span a little wider than one snapshot needs,
// worked out once an hour (and again when the zone changes), not at every
// snapshot: each is some thousands of local-time readings.
struct KeptOffsets {
  std::mutex lock;
  std::string zone;
  std::int64_t hour = -1;
  std::vector<platform::UtcOffsetSpan> spans;
};

constexpr std::int64_t kHourMs = 3'600'000;

std::vector<platform::UtcOffsetSpan> offsets_around(std::int64_t now_ms) {
  static KeptOffsets* kept = new KeptOffsets();
  const char* zone = std::getenv("TZ");
  const std::int64_t hour = now_ms >= 0 ? now_ms / kHourMs : -((-now_ms + kHourMs - 1) / kHourMs);
  std::lock_guard held(kept->lock);
  if (kept->hour != hour || kept->zone != (zone ? zone : "") || kept->spans.empty()) {
    kept->spans = platform::utc_offsets(hour * kHourMs - kClockPastMs, (hour + 1) * kHourMs + kClockAheadMs);
    kept->hour = hour;
    kept->zone = zone ? zone : "";
  }
  return kept->spans;
}

}  // namespace

LocalClock local_clock_at(std::int64_t now_ms) {
  LocalClock out;
  const std::int64_t from = now_ms - kClockPastMs;
  const std::int64_t to = now_ms + kClockAheadMs;
  for (const platform::UtcOffsetSpan& span : offsets_around(now_ms)) {
    if (span.from_ms > to) break;
    if (span.from_ms <= now_ms) out.offset_seconds = span.offset_seconds;
    // The span in force at `from` starts the list, from there.
    if (span.from_ms <= from) {
      out.offsets.assign(1, {from, span.offset_seconds});
      continue;
    }
    out.offsets.push_back({span.from_ms, span.offset_seconds});
  }
  return out;
}

domain::json::Value local_clock_value(std::int64_t now_ms) { return domain::json::to_value(local_clock_at(now_ms)); }

std::optional<std::string> quiet_until(const domain::model::Settings& settings, std::int64_t now_ms) {
  if (!scheduler::in_quiet_hours(settings, scheduler::GateTime::at(now_ms))) return std::nullopt;
  return settings.quiet_end;
}

}  // namespace vurn::app::snapshot

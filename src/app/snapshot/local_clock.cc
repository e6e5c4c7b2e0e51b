#include "app/snapshot/local_clock.h"

#include "app/scheduler/delivery_gate.h"
#include "platform/clock/local_time.h"

namespace vurn::app::snapshot {

LocalClock local_clock_at(std::int64_t now_ms) {
  LocalClock out;
  for (const platform::UtcOffsetSpan& span : platform::utc_offsets(now_ms - kClockPastMs, now_ms + kClockAheadMs)) {
    if (span.from_ms <= now_ms) out.offset_seconds = span.offset_seconds;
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

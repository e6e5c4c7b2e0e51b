#pragma once
// The delivery gate: whether something may be spoken (or shown as a
// caption) now and, when not, why not. Pure decisions over the settings, the
// runtime state (read with the delivery mutex held by the caller), a job and
// its source's config; none of them changes state or waits. A reason is a
// fixed sentence the callers store as the job's wait reason.
//
//   if (auto reason = delivery_hold_reason(settings, delivery, job, source.config)) ... wait ...

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/delivery/delivery_state.h"
#include "domain/error_category.h"
#include "domain/json/value.h"
#include "domain/model/job.h"
#include "domain/model/settings.h"
#include "runtime/clock.h"

namespace vurn::app::scheduler {

// Why texts wait while the session followed is none of the user's (no
// display session, another user's, or it ended): not a lock.
inline constexpr const char* kNoSessionReason = "没有找到你的桌面会话";
// Why texts wait while the session is locked or the computer asleep.
inline constexpr const char* kLockedReason = "电脑已锁屏或休眠";


using Reason = std::optional<std::string>;

// The moment the gate decides for: Unix ms and the local "HH:MM".
struct GateTime {
  std::int64_t now_ms = 0;
  std::string local_hhmm;
  static GateTime current(const runtime::Clock& clock) { return at(clock.now_ms()); }
  static GateTime at(std::int64_t now_ms);
};

// The job is urgent and its source's config holds "vip_bypass_quiet": true.
bool has_vip_bypass(const domain::model::Job& job, const domain::json::Value& source_config);

// The job is in the output language and was arranged (not kept as original
// text or a fallback).
bool job_language_matches(const domain::model::Settings& settings, const domain::model::Job& job);

// False for the kinds whose language is not checked while their output
// language is empty (typed speech, caption tests, reminders).
bool language_checked(const domain::model::Job& job);

bool in_quiet_hours(const domain::model::Settings& settings, const GateTime& now);

Reason delivery_block_reason(const domain::model::Settings& settings, const core::DeliveryState& state,
                             bool vip_bypass, const GateTime& now);
Reason delivery_hold_reason(const domain::model::Settings& settings, const core::DeliveryState& state,
                            const domain::model::Job& job, const domain::json::Value& source_config,
                            const GateTime& now);
Reason caption_block_reason(const domain::model::Settings& settings, const core::DeliveryState& state,
                            const domain::model::Job& job, const GateTime& now);
Reason caption_fallback_reason(const domain::model::Settings& settings, const core::DeliveryState& state,
                               bool billing_blocked, const GateTime& now);
Reason headphones_block_reason(const domain::model::Settings& settings, const core::DeliveryState& state);
Reason presence_block_reason(const core::DeliveryState& state);
bool speech_silenced(const domain::model::Settings& settings, const core::DeliveryState& state,
                     const GateTime& now);
bool delivery_override(const domain::model::Settings& settings, const core::DeliveryState& state,
                       const domain::model::Job& job, const domain::json::Value& source_config,
                       const GateTime& now);
bool summary_override(const domain::model::Settings& settings, const core::DeliveryState& state,
                      const domain::model::Job& job, const domain::json::Value& source_config,
                      const GateTime& now);

// The fixed category of a worker's failure line; no error text reaches a log.
using domain::error_category;
// A worker's failure line, "EVENT category=<category>": `event` is the
// caller's constant and ends before " category=".
std::string worker_failure_line(std::string_view event, std::string_view error_text);

}  // namespace vurn::app::scheduler

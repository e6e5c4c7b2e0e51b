/*
 * Builds the JSON values of small status records, some through the record layer's `to_value` and
 * some member by member where absent or zero values need a form of their own.
 */
#include "app/snapshot/records.h"

#include <cmath>

#include "domain/json/text_writer.h"

namespace vurn::app::snapshot {

namespace json = domain::json;

json::Value permissions_value(const Permissions& permissions) { return json::to_value(permissions); }

json::Value queue_counts_value(const storage::JobCounts& counts) {
  json::Object out{
      {"queued", json::Value(counts.queued)},
      {"total", json::Value(counts.total)},
      {"unspoken", json::Value(counts.unspoken)},
  };
  // A reader has to take a missing counter as 0: with failed 2 and interrupted 0, the object holds
  // "failed": 2 and no "interrupted".
  if (counts.agent_pending != 0) out.insert_or_assign("agent_pending", json::Value(counts.agent_pending));
  if (counts.failed != 0) out.insert_or_assign("failed", json::Value(counts.failed));
  if (counts.interrupted != 0) out.insert_or_assign("interrupted", json::Value(counts.interrupted));
  return json::Value(std::move(out));
}

json::Value usage_summary_value(const domain::model::UsageSummary& usage) { return json::to_value(usage); }

json::Value presence_status_value(const core::PresenceState& presence) {
  json::Value out = json::to_value(presence);
  // A member the record layer left out is added as null, so these keys show in each answer; one
  // that is already there keeps its value.
  for (const char* key : {"identity_expires_at", "last_verified_at", "last_verification_ms", "next_meeting_title",
                          "next_meeting_start_ms", "identity_storage_error"}) {
    if (!out.find(key)) out.set(key, json::Value());
  }
  // JSON has no number for infinity or NaN, so null replaces what `to_value` wrote.
  if (!std::isfinite(presence.idle_seconds)) out.set("idle_seconds", json::Value());
  return out;
}

json::Value playback_progress_value(const domain::model::PlayerState& player) {
  // An unset duration or job shows as null instead of being left out, so the four keys are fixed.
  return json::Value(json::Object{
      {"duration_ms", player.duration_ms ? json::Value(*player.duration_ms) : json::Value()},
      {"elapsed_ms", json::Value(player.elapsed_ms)},
      {"job_id", player.job_id ? json::Value(*player.job_id) : json::Value()},
      {"status", json::Value(player.status.text())},
  });
}

json::Value sms_counts_value(const SmsCounts& counts) { return json::to_value(counts); }

std::string sms_counts_text(const SmsCounts& counts) { return json::to_text(counts); }

}  // namespace vurn::app::snapshot

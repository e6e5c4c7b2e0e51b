#pragma once
// The small status records of the snapshot and of a few control answers,
// and their JSON values (keys in ascending order). SmsCounts is also written
// as JSON text in field order, the form it is stored in.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/presence/presence_state.h"
#include "domain/json/record.h"
#include "domain/json/value.h"
#include "domain/model/player_state.h"
#include "domain/model/sms_counts.h"
#include "domain/model/usage.h"
#include "storage/database/snapshot_cache.h"

namespace vurn::app::snapshot {

inline constexpr const char* kFullDiskDetailText =
    "Windows notification access is requested separately when that source is enabled.";

// The answer of get_permissions.
struct Permissions {
  std::string camera = "unknown";  // "authorized", "denied", "unavailable" or "unknown"
  bool accessibility = true;
  bool input_monitoring = true;
  std::string full_disk_access = "not_required";
  std::string full_disk_detail = kFullDiskDetailText;
  // Whether the settings pages the "open_…_settings" actions start can open
  // on this computer (its settings program is installed).
  bool settings_available = false;
};

using domain::model::SmsCounts;

domain::json::Value permissions_value(const Permissions& permissions);
// {"agent_pending" (when not 0), "failed" (when not 0), "interrupted" (when
// not 0), "queued", "total", "unspoken"}.
domain::json::Value queue_counts_value(const storage::JobCounts& counts);
domain::json::Value usage_summary_value(const domain::model::UsageSummary& usage);
// `idle_seconds` null when it is not a finite number.
domain::json::Value presence_status_value(const core::PresenceState& presence);
// {"duration_ms", "elapsed_ms", "job_id", "status"}.
domain::json::Value playback_progress_value(const domain::model::PlayerState& player);
domain::json::Value sms_counts_value(const SmsCounts& counts);
std::string sms_counts_text(const SmsCounts& counts);

}  // namespace vurn::app::snapshot

template <>
struct vurn::domain::json::Record<vurn::app::snapshot::Permissions> : RecordDefaults {
  using T = vurn::app::snapshot::Permissions;
  static constexpr std::string_view name = "Permissions";
  static constexpr auto fields = std::tuple{
      field("camera", &T::camera),
      field("accessibility", &T::accessibility),
      field("input_monitoring", &T::input_monitoring),
      field("full_disk_access", &T::full_disk_access),
      field("full_disk_detail", &T::full_disk_detail),
      field("settings_available", &T::settings_available),
  };
};

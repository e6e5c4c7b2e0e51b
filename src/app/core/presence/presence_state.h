/*
 * Defines the presence record with its defaults, and the table that gives each field its JSON
 * name. The two lists belong together: a field added to the struct must also get a row in the
 * table to be part of the JSON form.
 */
#pragma once
// PresenceState: what the service knows of the user's presence and
// surroundings, shown by the snapshot. Lives inside DeliveryState, under the
// delivery mutex. Its JSON form is an object with the fields in order.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/presence/calendar_status.h"
#include "app/core/presence/camera_permission.h"
#include "domain/json/record.h"
#include "domain/model/user_presence.h"

namespace vurn::app::core {

struct PresenceState {
  // A camera check sets present or away here, and a session lock sets locked.
  domain::model::UserPresenceText state = domain::model::UserPresence::unknown;
  // An applied camera check sets this to whether it confirmed the user, so a failed check takes
  // back an earlier confirmation.
  bool identity_valid = false;
  std::optional<std::int64_t> identity_expires_at;
  // Wall-clock milliseconds of a confirming check; an unconfirmed one leaves the earlier time in
  // place.
  std::optional<std::int64_t> last_verified_at;
  // How long the identity operation took. A confirming enrolment on request updates it even when
  // the check was not applied.
  std::optional<std::uint64_t> last_verification_ms;
  std::string reason = "等待身份核验";
  // While this is set a camera check is refused at its start, and one already running is not
  // applied.
  bool locked = false;
  // An applied check that did not confirm compares this with the idle limit of the settings; at or
  // above the limit the user becomes away.
  double idle_seconds = 0;
  CameraPermissionText camera_permission = CameraPermission::unknown;
  bool camera_busy = false;
  bool output_muted = false;
  bool output_builtin_speaker = false;
  bool output_speaker_unknown = false;
  bool output_device_available = true;
  bool focus_active = false;
  std::string focus_status = "unsupported";
  bool calendar_busy = false;
  CalendarStatusText calendar_status = CalendarStatus::disabled;
  std::optional<std::string> next_meeting_title;
  std::optional<std::int64_t> next_meeting_start_ms;
  bool microphone_busy = false;
  std::string microphone_status = "unknown";
  bool accessibility = false;
  bool input_monitoring = false;
  bool enrolled = false;
  std::uint64_t identity_samples = 0;
  std::optional<std::string> identity_storage_error;

  // Compares every field, so two records that differ only in the idle time or the reason text are
  // unequal.
  friend bool operator==(const PresenceState&, const PresenceState&) = default;
};

}  // namespace vurn::app::core

template <>
struct vurn::domain::json::Record<vurn::app::core::PresenceState> : RecordDefaults {
  using T = vurn::app::core::PresenceState;
  static constexpr std::string_view name = "PresenceState";
  // The rows marked optional are exactly the std::optional members, so a member that changes to or
  // from std::optional needs its mark changed too. The texts are the JSON keys, and renaming one
  // changes what readers of the JSON see.
  static constexpr auto fields = std::tuple{
      field("state", &T::state),
      field("identity_valid", &T::identity_valid),
      field("identity_expires_at", &T::identity_expires_at, Presence::kOptional),
      field("last_verified_at", &T::last_verified_at, Presence::kOptional),
      field("last_verification_ms", &T::last_verification_ms, Presence::kOptional),
      field("reason", &T::reason),
      field("locked", &T::locked),
      field("idle_seconds", &T::idle_seconds),
      field("camera_permission", &T::camera_permission),
      field("camera_busy", &T::camera_busy),
      field("output_muted", &T::output_muted),
      field("output_builtin_speaker", &T::output_builtin_speaker),
      field("output_speaker_unknown", &T::output_speaker_unknown),
      field("output_device_available", &T::output_device_available),
      field("focus_active", &T::focus_active),
      field("focus_status", &T::focus_status),
      field("calendar_busy", &T::calendar_busy),
      field("calendar_status", &T::calendar_status),
      field("next_meeting_title", &T::next_meeting_title, Presence::kOptional),
      field("next_meeting_start_ms", &T::next_meeting_start_ms, Presence::kOptional),
      field("microphone_busy", &T::microphone_busy),
      field("microphone_status", &T::microphone_status),
      field("accessibility", &T::accessibility),
      field("input_monitoring", &T::input_monitoring),
      field("enrolled", &T::enrolled),
      field("identity_samples", &T::identity_samples),
      field("identity_storage_error", &T::identity_storage_error, Presence::kOptional),
  };
};

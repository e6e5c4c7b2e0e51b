#include "app/core/delivery/delivery_state.h"

#include "domain/json/value.h"

namespace vurn::app::core {

namespace {

domain::json::Value status_object(std::string_view status, std::string_view message, bool with_apps) {
  domain::json::Object object;
  object.insert_or_assign("available", domain::json::Value(false));
  object.insert_or_assign("status", domain::json::Value(std::string(status)));
  object.insert_or_assign("message", domain::json::Value(std::string(message)));
  if (with_apps) object.insert_or_assign("apps", domain::json::Value(domain::json::Array{}));
  return domain::json::Value(std::move(object));
}

}  // namespace

DeliveryState::DeliveryState()
    : sms_status(status_object("unchecked", "尚未检查短信读取权限。", false)),
      notification_status(status_object("unchecked", "尚未启用通知采集", true)) {}

void DeliveryState::set_presence(domain::model::UserPresence state, std::string_view reason, std::int64_t now_ms) {
  if (traits_of(state).absent) {
    long_absence_return.reset();
    if (!away_since) away_since = now_ms;
  }
  presence.state = state;
  presence.reason = std::string(reason);
  presence.identity_valid = false;
  presence.identity_expires_at.reset();
  play_request.reset();
  check_requested = false;
  released_jobs.clear();
  ++state_revision;
}

bool DeliveryState::is_muted(const domain::model::Settings& settings, std::int64_t now_ms) const {
  return muted || settings.muted || (settings.muted_until && now_ms < *settings.muted_until);
}

void DeliveryState::clear_notice_if(std::string_view job_id) {
  if (play_request && *play_request == job_id) play_request.reset();
}

bool DeliveryState::clear_tts_billing_block(std::string_view credential_signature) {
  if (!tts_billing_blocked || tts_billing_blocked->credential_signature != credential_signature) return false;
  tts_billing_blocked.reset();
  return true;
}

Result<std::pair<std::uint64_t, VerificationToken>> DeliveryState::begin_verification(bool automatic) {
  if (verifying) return fail(kVerificationBusyText);
  if (automatic && !(camera_check_wanted && !camera_preview_active && !camera_preview_starting)) {
    return fail(kAutomaticCheckNotWantedText);
  }
  ++verification_generation;
  verification_token = std::make_shared<std::atomic<bool>>(true);
  verifying = true;
  verification_automatic = automatic;
  return std::pair{verification_generation, verification_token};
}

bool DeliveryState::cancel_verification() {
  if (!verifying || !verification_automatic) return false;
  drop_verification_token();
  ++verification_generation;
  verifying = false;
  verification_automatic = false;
  last_check_instant.reset();
  return true;
}

void DeliveryState::relock_history() { history_lock.relock(); }

void DeliveryState::mark_returned(std::int64_t now_ms) {
  last_absence_start = away_since;
  returned_at = now_ms;
  long_absence_return.reset();
  if (away_since && now_ms > *away_since && now_ms - *away_since > 3'600'000) long_absence_return = now_ms;
  away_since.reset();
}

void DeliveryState::drop_verification_token() {
  if (auto token = std::exchange(verification_token, nullptr)) token->store(false);
}

}  // namespace vurn::app::core

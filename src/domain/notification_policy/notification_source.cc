#include "domain/notification_policy/notification_source.h"

#include <algorithm>
#include <array>

#include "domain/model/notification_options.h"

namespace vurn::domain::notification_policy {
namespace {

bool is_notification(const model::Source& source) { return source.kind == domain::model::SourceKind::notification; }

const json::Value* config_member(const model::Source& source, std::string_view key) {
  return source.config.find(key);  // nullptr unless config is an object holding key
}

}  // namespace

Result<void> validate_notification_source_config(const model::Source& source) {
  if (!is_notification(source) || !source.config.is_object()) return {};
  constexpr std::array<std::string_view, 3> kSwitches = {"sender_only", "debounce_enabled",
                                                         "vip_bypass_quiet"};
  for (std::string_view key : kSwitches) {
    const json::Value* v = config_member(source, key);
    if (v && !v->is_bool()) return fail(std::string(kSwitchValueError));
  }
  if (const json::Value* v = config_member(source, "debounce_seconds")) {
    const bool in_range = v->kind() == json::Value::Kind::kUnsigned &&
                          v->as_unsigned() >= model::kMinDebounceSeconds &&
                          v->as_unsigned() <= model::kMaxDebounceSeconds;
    if (!in_range) return fail(std::string(model::kDebounceRangeError));
  }
  return {};
}

bool notification_sender_only(const model::Source& source) {
  if (!is_notification(source)) return false;
  const json::Value* v = config_member(source, "sender_only");
  return v && v->is_bool() && v->as_bool();
}

std::uint64_t notification_debounce_seconds(const model::Source& source) {
  if (const json::Value* on = config_member(source, "debounce_enabled");
      on && on->is_bool() && !on->as_bool()) {
    return 0;
  }
  if (const json::Value* v = config_member(source, "debounce_seconds");
      v && v->kind() == json::Value::Kind::kUnsigned) {
    return std::clamp(v->as_unsigned(), model::kMinDebounceSeconds, model::kMaxDebounceSeconds);
  }
  return kDefaultDebounceSeconds;
}

bool source_summarises_events(const model::Source& source) {
  return source.enabled && (source.summary_enabled || notification_sender_only(source));
}

bool source_accepts_ai_summary(const model::Source& source) {
  return source.enabled && source.summary_enabled && !notification_sender_only(source);
}

bool is_sender_only_notification_source(const model::Source& source, const model::JobKindText& job_kind) {
  if (!source.enabled) return false;
  if (!model::has_source_summary(job_kind) || source.summary_enabled) return true;
  return notification_sender_only(source);
}

bool notification_settings_changed(const model::Source& stored, const model::Source& next) {
  const json::Value* stored_bundle = config_member(stored, "bundle_id");
  const json::Value* next_bundle = config_member(next, "bundle_id");
  const bool same_bundle =
      (stored_bundle == nullptr) == (next_bundle == nullptr) && (stored_bundle == nullptr || *stored_bundle == *next_bundle);
  return stored.summary_enabled != next.summary_enabled || stored.name != next.name ||
         notification_sender_only(stored) != notification_sender_only(next) || !same_bundle;
}

}  // namespace vurn::domain::notification_policy

/*
 * Builds the built-in local source and answers two questions about a source: whether an edit
 * alters its presentation, and whether a job kind may be spoken for it.
 */
#include "domain/model/source.h"

#include "domain/notification_policy/notification_source.h"

namespace vurn::domain::model {

Source local_ui_source(std::int64_t created_at) {
  Source s;
  s.id = std::string(kLocalUiSourceId);
  s.name = "手动播报";
  s.kind = SourceKind::local;
  s.enabled = true;
  s.sensitivity = "normal";
  // An empty object rather than null, because source_to_toml refuses a null config.
  s.config = json::Value(json::Object{});
  s.created_at = created_at;
  return s;
}

namespace {

// A missing or non-boolean flag counts as false, so adding an explicit false is no presentation
// change.
bool sender_only(const Source& source) {
  if (source.kind != SourceKind::notification) return false;
  const json::Value* flag = source.config.find("sender_only");
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

// Without the key both sides get the same default value and compare equal.
json::Value bundle_id(const Source& source) {
  const json::Value* id = source.config.find("bundle_id");
  return id != nullptr ? *id : json::Value();
}

}  // namespace

bool Source::presentation_changed(const Source& stored, const Source& edited) {
  return stored.summary_enabled != edited.summary_enabled || sender_only(stored) != sender_only(edited) ||
         stored.name != edited.name || bundle_id(stored) != bundle_id(edited);
}

bool Source::may_speak_kind(const JobKindText& job_kind) const {
  return notification_policy::is_sender_only_notification_source(*this, job_kind);
}

}  // namespace vurn::domain::model

#include "domain/model/source.h"

#include "domain/notification_policy/notification_source.h"

namespace vurn::domain::model {

Source local_ui_source(std::int64_t created_at) {
  Source s;
  s.id = std::string(kLocalUiSourceId);
  s.name = "手动播报";
  s.kind = "local";
  s.enabled = true;
  s.sensitivity = "normal";
  s.config = json::Value(json::Object{});
  s.created_at = created_at;
  return s;
}

bool Source::may_speak_kind(std::string_view job_kind) const {
  return notification_policy::is_sender_only_notification_source(*this, job_kind);
}

}  // namespace vurn::domain::model

/*
 * Builds a fixed JSON object of capability flags in which only the two notification members depend
 * on the status passed in.
 */
#include "app/snapshot/capabilities.h"

namespace vurn::app::snapshot {

namespace json = domain::json;

json::Value snapshot_capabilities(const json::Value& notification_status) {
  // A member that is missing or of another type falls back, so {} gives "unknown" and false.
  const json::Value* status = notification_status.find("status");
  const json::Value* available = notification_status.find("available");
  return json::Value(json::Object{
      {"camera_assist", json::Value(true)},
      {"history_face_unlock", json::Value(true)},
      {"input_activity", json::Value(true)},
      {"notification_status", status && status->is_string() ? *status : json::Value("unknown")},
      {"notifications", json::Value(available && available->is_bool() && available->as_bool())},
      {"platform", json::Value("windows")},
  });
}

}  // namespace vurn::app::snapshot

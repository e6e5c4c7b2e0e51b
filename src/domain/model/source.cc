#include "domain/model/source.h"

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

}  // namespace vurn::domain::model

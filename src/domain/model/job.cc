#include "domain/model/job.h"

namespace vurn::domain::model {

bool is_final_status(std::string_view status) {
  return status == "completed" || status == "cancelled" || status == "skipped" ||
         status == "expired";
}

bool Job::expire_if_due(std::int64_t now_ms) {
  if (handled || deleted || (status != "interrupted" && status != "failed")) return false;
  if (!expires_at || *expires_at > now_ms) return false;
  status = "expired";
  wait_reason.reset();
  return true;
}

}  // namespace vurn::domain::model

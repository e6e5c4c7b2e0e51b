/*
 * Moves a stalled job to its expired status once its expiry has come.
 */
#include "domain/model/job.h"

namespace vurn::domain::model {

bool Job::expire_if_due(std::int64_t now_ms) {
  if (handled || deleted || (status != JobStatus::interrupted && status != JobStatus::failed)) return false;
  // An expiry equal to now_ms is already due; a job without one stays as it is.
  if (!expires_at || *expires_at > now_ms) return false;
  status = JobStatus::expired;
  wait_reason.reset();
  return true;
}

}  // namespace vurn::domain::model

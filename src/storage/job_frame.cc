#include "storage/job_frame.h"

namespace vurn::storage {

// The replay fence and the configuration store's stale-index guard hook in here.
Result<void> job_frame_enter(sqlite::Connection&, const JobContext&) { return {}; }

Result<void> job_frame_leave(sqlite::Connection&, const JobContext&) { return {}; }

}  // namespace vurn::storage

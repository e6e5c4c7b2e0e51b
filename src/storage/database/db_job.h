#pragma once
// DbJob: one unit of work for the database thread: called exactly once with
// the thread's open connection, then freed. A job owns everything it needs
// (its arguments, what it took from the Database handle, its reply sender)
// and delivers its result itself.

#include "storage/database/job_frame.h"

#include <functional>
#include <memory>

namespace vurn::storage {

namespace sqlite {
class Connection;
}

using DbJob = std::move_only_function<void(sqlite::Connection&)>;

// One entry of the job channel: a raw job, run outside the frame, or a
// framed one. A job done in steps ends its step soon for an urgent one.
struct QueuedJob {
  DbJob raw;
  std::unique_ptr<FramedJob> framed;
  bool urgent = false;
};

}  // namespace vurn::storage

#pragma once
// The notification sender policy as it bears on one stored job, each one job
// on the database thread: whether its stored spoken text may still be spoken
// again, and whether its application announces the sender only.

#include "domain/error.h"
#include "domain/model/job.h"

#include <boost/asio/awaitable.hpp>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_notifications {

// False when the job's application now announces the sender only and its
// stored text is no longer the announcement that would be made.
boost::asio::awaitable<Result<bool>> notification_policy_for(const Database& db, domain::model::Job job);
boost::asio::awaitable<Result<bool>> job_is_sender_only(const Database& db, domain::model::Job job);

}  // namespace vurn::storage::db_notifications

#pragma once
// The sender-only setting of notification sources (announce only who sent a
// message) as it bears on a stored job. Row functions inside the caller's job
// and transaction on the database thread; none of them writes.

#include "domain/error.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <vector>

namespace vurn::storage::db_sources {

// The distinct sender-only notification sources the job relates to: its own
// source, the sources of its events and the source of the job it replays.
[[nodiscard]] Result<std::vector<domain::model::Source>> notification_sender_only_sources(
    sqlite::Connection& connection, const domain::model::Job& job);

// Whether a sender-only rule covers the job: one of its notification events
// lost its source, or a related source is sender-only.
[[nodiscard]] Result<bool> job_is_sender_only(sqlite::Connection& connection, const domain::model::Job& job);

// Whether the job's spoken text still agrees with the sender-only setting:
// true when no sender-only rule touches it, or when it is exactly the
// announcement (or the return-timeline text) that would be made now.
[[nodiscard]] Result<bool> job_notification_sender(sqlite::Connection& connection, const domain::model::Job& job);

}  // namespace vurn::storage::db_sources

#pragma once
// The notification sender policy as it bears on one stored job, each one job
// on the database thread: whether its stored spoken text may still be spoken
// again, whether its application announces the sender only, and the rewrite
// of a due job into its sender announcement.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_notifications {

// False when the job's application now announces the sender only and its
// stored text is no longer the announcement that would be made.
[[nodiscard]] boost::asio::awaitable<Result<bool>> notification_policy_for(const Database& db, domain::model::Job job);
[[nodiscard]] boost::asio::awaitable<Result<bool>> job_is_sender_only(const Database& db, domain::model::Job job);

// In a transaction of its own: an open, due job (not archived, deleted or
// handled) of an enabled sender-only notification source becomes "queued"
// with the sender announcement in `language` as its text, fresh content and
// speech progress, and without its cached audio. False, with nothing written,
// when the rule does not apply or none of the job's events is stored; a
// missing job is the job store's error.
[[nodiscard]] Result<bool> apply_sender_policy_body(sqlite::Connection& connection, std::string_view job_id,
                                                    std::string_view language, std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<bool>> apply_sender_policy(const Database& db, std::string job_id,
                                                                       std::string output_language);

}  // namespace vurn::storage::db_notifications

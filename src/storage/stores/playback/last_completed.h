#pragma once
// The most recent spoken job that can be heard again: completed, not
// deleted, no replay itself, with a text that is not blank; the newest by
// its update time (its creation time when it has none), ties by the larger
// id.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_playback {

[[nodiscard]] Result<std::optional<domain::model::Job>> last_completed_job(sqlite::Connection& connection);

// One job on the database thread.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<domain::model::Job>>> last_completed_job(const Database& db);

}  // namespace vurn::storage::db_playback

#pragma once
// Whether a review run's results can be summarised as they stand: an idle
// run with no unfinished member and at least one reportable analysis. Reads
// only; on the database thread.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail_review {

[[nodiscard]] Result<bool> review_reuse_state(sqlite::Connection& connection, std::string_view run_id);
[[nodiscard]] boost::asio::awaitable<Result<bool>> review_reuse_state(const Database& db, std::string run_id);

}  // namespace vurn::storage::db_mail_review

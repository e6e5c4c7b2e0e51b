#pragma once
// Reading one job in the form in which the user sees it and acts on it: a
// debounced external batch that has no job yet stands in as one, the
// mail-visibility rules apply, and the playback history is attached. Nothing
// is written; the history and a repaired delivery time exist only in the
// returned copy.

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

namespace vurn::storage::db_jobs {

inline constexpr const char* kJobHiddenText = "此记录已按邮件类型隐藏，原始邮件仍保留";

// Row function, inside the calling job. Only a missing job row falls back to
// the external batch of that id; any other failure of the job read is the
// answer.
[[nodiscard]] Result<domain::model::Job> read_job_for_display(sqlite::Connection& connection, std::string_view id,
                                                              std::int64_t now_ms);

// One job on the database thread, with the stores' clock.
[[nodiscard]] boost::asio::awaitable<Result<domain::model::Job>> get_job(const Database& db, std::string id);

}  // namespace vurn::storage::db_jobs

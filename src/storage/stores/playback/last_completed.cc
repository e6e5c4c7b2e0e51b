#include "storage/stores/playback/last_completed.h"

#include "domain/json/record.h"
#include "platform/utf8_scan.h"
#include "storage/database/database.h"

namespace vurn::storage::db_playback {

Result<std::optional<domain::model::Job>> last_completed_job(sqlite::Connection& connection) {
  // Blank texts are rare: the newest rows are read one by one until one has words.
  auto statement = connection.prepare(
      "SELECT data FROM jobs WHERE status='completed' "
      "AND COALESCE(json_extract(data,'$.deleted'),0)=0 AND json_extract(data,'$.replay_of') IS NULL "
      "ORDER BY COALESCE(NULLIF(json_extract(data,'$.updated_at'),0),created_at) DESC,id DESC");
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<domain::model::Job>();
    auto text = statement->get<std::string>(0);
    if (!text) return std::unexpected(text.error());
    auto job = domain::json::from_text<domain::model::Job>(*text);
    if (!job) return std::unexpected(job.error());
    if (!platform::is_blank(job->text)) return std::optional<domain::model::Job>(std::move(*job));
  }
}

boost::asio::awaitable<Result<std::optional<domain::model::Job>>> last_completed_job(const Database& db) {
  co_return co_await db.call([](sqlite::Connection& connection) { return last_completed_job(connection); });
}

}  // namespace vurn::storage::db_playback

#include "storage/stores/jobs/delivery_job.h"

#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/sources/source_change.h"

#include <utility>

namespace vurn::storage::db_jobs {

using domain::model::Job;
using domain::model::JobStatus;
using domain::model::Source;

boost::asio::awaitable<Result<std::optional<Job>>> delivery_job(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) -> Result<std::optional<Job>> {
    auto data = connection.query_optional<std::string>("SELECT data FROM jobs WHERE id=?1", id);
    if (!data) return std::unexpected(data.error());
    if (!*data) return std::optional<Job>{};
    auto job = domain::json::from_text<Job>(**data);
    if (!job) return std::unexpected(job.error());
    return db_mail::apply_mail_visibility(connection, std::move(*job), connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

ChangeRule wait_text_rule(std::optional<std::string> wait_text) {
  return [wait_text = std::move(wait_text)](Job& job, std::int64_t) -> Result<bool> {
    const bool waiting =
        job.status == JobStatus::pending_summary || job.status == JobStatus::queued || job.status == JobStatus::paused;
    if (!waiting || job.wait_reason == wait_text) return false;
    job.wait_reason = wait_text;
    return true;
  };
}

boost::asio::awaitable<Result<std::size_t>> clear_wait_reasons(const Database& db, std::vector<std::string> reasons) {
  auto body = [reasons = std::move(reasons)](sqlite::Connection& connection) -> Result<std::size_t> {
    // One pass over the waiting jobs; only the reason and the change time
    // move, each in its place in the record.
    return connection.execute(
        "UPDATE jobs SET data=json_set(data,'$.wait_reason',NULL,'$.updated_at',?2) WHERE status IN "
        "('pending_summary','queued','paused') AND json_extract(data,'$.wait_reason') IN (SELECT value FROM "
        "json_each(?1))",
        domain::json::to_text(reasons), connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<Source>>> source_by_id(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) { return db_sources::find_source(connection, id); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs

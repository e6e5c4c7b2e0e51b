/*
 * Cancels a job together with the batch of the same id, and puts batches left in "processing" back
 * in line. The row function does the work on a connection with the time passed in, and the
 * awaitable one runs it through the database's call. A cancellation decides first from the job
 * row, and from the batch's state only when there is no job to read.
 */
#include "storage/stores/batches/recovery.h"

#include <optional>

#include "domain/json/record.h"
#include "domain/model/job.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/batches/state.h"
#include "storage/stores/briefings/membership.h"
#include "storage/stores/jobs/save_job.h"

namespace vurn::storage::db_external_batches {

using domain::model::JobStatus;

namespace {

bool open_batch_state(std::string state) {
  // "recovering" gives true and "done" false; a text outside the table has no known value, so the
  // traits are never looked up for it.
  const auto known = BatchStateText(std::move(state)).value();
  return known && traits_of(*known).open;
}

Result<bool> cancel_in(sqlite::Connection& connection, std::string_view job_id, std::int64_t now_ms) {
  auto data = connection.query_optional<std::optional<std::string>>("SELECT data FROM jobs WHERE id=?1", job_id);
  if (!data) return std::unexpected(data.error());
  // The outer optional is empty without a row, the inner one when the data column is NULL; both
  // lead to the batch alone.
  if (*data && **data) {
    auto job = domain::json::from_text<domain::model::Job>(***data);
    if (!job) return std::unexpected(job.error());
    if (domain::model::is_final_status(job->status)) return false;
    job->status = JobStatus::cancelled;
    job->wait_reason.reset();
    job->summary_retry.attempt_id.reset();
    job->summary_retry.started_at.reset();
    job->updated_at = now_ms;
    if (auto saved = db_jobs::save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
    if (auto reset = db_briefings::invalidate_briefings_of_original(connection, *job, now_ms); !reset) {
      return std::unexpected(reset.error());
    }
  } else {
    auto state = connection.query_row<std::string>("SELECT state FROM external_batches WHERE id=?1", job_id);
    if (!state) return std::unexpected(state.error());
    if (!open_batch_state(std::move(*state))) return false;
  }
  // For a job without a batch this matches no row and still succeeds. The batch's own state is not
  // checked here, so a "done" batch whose job was still unfinished becomes "cancelled" too.
  auto cancelled = connection.execute("UPDATE external_batches SET state='cancelled',claim=NULL WHERE id=?1", job_id);
  if (!cancelled) return std::unexpected(cancelled.error());
  return true;
}

}  // namespace

Result<bool> cancel_job_with_batch_at(sqlite::Connection& connection, std::string_view job_id, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto cancelled = cancel_in(connection, job_id, now_ms);
  if (!cancelled || !*cancelled) return cancelled;  // the transaction rolls back
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return true;
}

boost::asio::awaitable<Result<bool>> cancel_job_with_batch(const Database& db, std::string job_id) {
  // The closure owns the id, and the time is read when the work runs, not when it was asked for.
  auto body = [id = std::move(job_id)](sqlite::Connection& connection) {
    return cancel_job_with_batch_at(connection, id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

// Takes every "processing" row, whoever claimed it, so it must run before new merges start. A
// second run finds none left.
Result<void> recover_processing_batches_at(sqlite::Connection& connection, std::int64_t now_ms) {
  auto updated = connection.execute(
      "UPDATE external_batches SET state='recovering',claim=NULL,due_at=?1 WHERE state='processing'", now_ms);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

boost::asio::awaitable<Result<void>> recover_processing_batches(const Database& db) {
  auto body = [](sqlite::Connection& connection) {
    return recover_processing_batches_at(connection, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_external_batches

/*
 * Applies one change rule to a stored job and lets the dependent briefings follow. change_job does
 * the work on a given connection without opening a transaction, update_job_body wraps it in one,
 * update_job runs that body through the database, and apply_job_rule reduces the answer to success
 * or error.
 */
#include "storage/stores/jobs/update.h"

#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/membership.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"

#include <utility>

namespace vurn::storage::db_jobs {

Result<bool> change_job(sqlite::Connection& connection, std::string_view id, const ChangeRule& rule,
                        std::int64_t now_ms, Declined declined) {
  auto job = load_job(connection, id);
  if (!job) return std::unexpected(job.error());
  // The rule edits the job in place, so the earlier state is copied first for the save, which
  // takes both.
  const domain::model::Job stored = *job;
  auto changed = rule(*job, now_ms);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed && declined == Declined::left) return false;  // nothing was written
  // Without Declined::left a declined job gets here too: it is saved with a new updated_at, and
  // the answer is still false.
  job->updated_at = now_ms;
  if (auto saved = save_job_change(connection, stored, *job, now_ms); !saved) return std::unexpected(saved.error());
  // A failure here fails the whole change, so update_job_body does not commit the job saved just
  // before.
  if (auto followed = db_briefings::invalidate_briefings_of_original(connection, *job, now_ms); !followed) {
    return std::unexpected(followed.error());
  }
  return *changed;
}

Result<bool> update_job_body(sqlite::Connection& connection, std::string_view id, const ChangeRule& rule,
                             std::int64_t now_ms, Declined declined) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto changed = change_job(connection, id, rule, now_ms, declined);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed && declined == Declined::left) return false;  // the transaction rolls back: nothing was written
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return *changed;
}

boost::asio::awaitable<Result<bool>> update_job(const Database& db, std::string id, ChangeRule rule,
                                                Declined declined) {
  auto body = [id = std::move(id), rule = std::move(rule), declined](sqlite::Connection& connection) {
    // The time is read when the body runs, so due and expiry tests don't use a stale value.
    return update_job_body(connection, id, rule, connection.clock().now_ms(), declined);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> apply_job_rule(const Database& db, std::string id, ChangeRule rule,
                                                    Declined declined) {
  auto changed = co_await update_job(db, std::move(id), std::move(rule), declined);
  if (!changed) co_return std::unexpected(changed.error());
  co_return Result<void>{};
}

}  // namespace vurn::storage::db_jobs

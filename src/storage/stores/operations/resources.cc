/*
 * Records which resources an operation touched and lets running work wait for its cancellation.
 * The connection functions join the caller's transaction, if there is one, while the Database
 * overload runs as a job of its own. The link functions copy operation ids from rows already in
 * operation_resources, so the first resource must be recorded before anything can be linked to it.
 */
#include "storage/stores/operations/resources.h"

#include "platform/utf8_scan.h"
#include "runtime/timer.h"
#include "storage/database/database.h"
#include "storage/stores/operations/lifecycle.h"

#include <utility>

namespace vurn::storage::db_operations {

namespace {

// Discards the row count, so inserting nothing, because of a duplicate or no matching operation,
// is a success.
Result<void> insert_ignored(sqlite::Connection& connection, std::string_view sql, std::string_view first,
                            std::string_view second) {
  auto inserted = connection.execute(sql, first, second);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

}  // namespace

Result<void> record_operation_resource(sqlite::Connection& connection, const std::optional<std::string>& operation_id,
                                       std::string_view kind, std::string_view resource_id,
                                       std::string_view relation) {
  // Tested before the resource id, so without an operation even an invalid id passes.
  if (!operation_id) return {};
  if (resource_id.empty() || resource_id.size() > kMaxResourceIdBytes || platform::has_control_character(resource_id)) {
    return fail(kInvalidResourceIdentityText);
  }
  auto inserted = connection.execute("INSERT OR IGNORE INTO operation_resources VALUES(?1,?2,?3,?4)", *operation_id,
                                     kind, resource_id, relation);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

// If operations A and B both created job j1, linking run r1 adds one row for each; a second call
// adds none, and a job without an operation adds none either.
Result<void> link_playback_run_to_operation(sqlite::Connection& connection, std::string_view job_id,
                                            std::string_view run_id) {
  return insert_ignored(connection,
                        "INSERT OR IGNORE INTO operation_resources SELECT operation_id,'playback_run',?2,'created' FROM "
                        "operation_resources WHERE kind='job' AND resource_id=?1 AND relation='created'",
                        job_id, run_id);
}

// The relation is not tested here. An operation tied to the review run by two relations is
// selected twice, and OR IGNORE drops the second, identical row.
Result<void> link_review_result_job(sqlite::Connection& connection, std::string_view review_run_id,
                                    std::string_view job_id) {
  return insert_ignored(connection,
                        "INSERT OR IGNORE INTO operation_resources SELECT operation_id,'job',?2,'result' FROM "
                        "operation_resources WHERE kind='mail_review' AND resource_id=?1",
                        review_run_id, job_id);
}

// The optional built here always holds a value, so an empty operation id is not treated as absent.
boost::asio::awaitable<Result<void>> record_operation_resource(const Database& db, std::string operation_id,
                                                               std::string kind, std::string resource_id,
                                                               std::string relation) {
  auto body = [id = std::optional<std::string>(std::move(operation_id)), kind = std::move(kind),
               resource_id = std::move(resource_id),
               relation = std::move(relation)](sqlite::Connection& connection) {
    return record_operation_resource(connection, id, kind, resource_id, relation);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<void> wait_for_cancellation(const Database& db, std::string operation_id) {
  const runtime::Clock& clock = *db.clock();
  for (;;) {
    // Each wait is counted from the end of the previous query, so slow queries stretch the
    // interval instead of piling up. db must outlive the wait.
    co_await clock.wait_until(clock.steady_now() + kCancellationPollInterval);
    auto requested = co_await cancel_operation_requested(db, operation_id);
    if (requested && *requested) co_return;
  }
}

}  // namespace vurn::storage::db_operations

/*
 * Runs a unit of work as a real transaction or, inside the connection's shared transaction, as a
 * savepoint that can be undone alone. begin() picks the form, and commit() or rollback() ends it
 * in the same form. Both first take the connection pointer out of the object, so it is finished
 * exactly once, by the destructor if by nobody else. The connection's count of shared savepoints
 * must follow each one entered and left.
 */
#include "storage/sqlite/transaction.h"

#include "platform/log/discarded_result.h"
#include "storage/sqlite/connection.h"

#include <utility>

namespace vurn::storage::sqlite {

namespace {
constexpr const char* kSavepoint = "SAVEPOINT batch_job";
constexpr const char* kRelease = "RELEASE batch_job";
// ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE after it removes it.
constexpr const char* kRollbackSavepoint = "ROLLBACK TO batch_job; RELEASE batch_job";
constexpr const char* kStepSavepoint = "SAVEPOINT savepoint_step";
constexpr const char* kStepRelease = "RELEASE savepoint_step";
constexpr const char* kStepRollback = "ROLLBACK TO savepoint_step; RELEASE savepoint_step";
}  // namespace

void rollback_if_open(Connection& connection) {
  if (!connection.in_transaction()) return;
  if (!connection.in_shared_transaction()) {
    platform::discard_result("execute_batch", connection.execute_batch("ROLLBACK"));
    return;
  }
  // Each turn undoes the innermost savepoint and leaves the shared transaction itself open. A
  // failed rollback is only noted, so the count still comes down and the loop ends.
  while (connection.shared_depth() > 0) {
    platform::discard_result("execute_batch", connection.execute_batch(kRollbackSavepoint));
    connection.leave_shared_savepoint();
  }
}

// Undoes only the step's own changes when it fails; the enclosing transaction stays open for the
// caller to decide.
Result<void> within_savepoint(Connection& connection, const std::function<Result<void>(Connection&)>& step) {
  if (auto ok = connection.execute_batch(kStepSavepoint); !ok) return ok;
  auto stepped = step(connection);
  // An error that made SQLite end the whole transaction leaves no savepoint
  // to roll back to; the enclosing commit then fails as it must.
  if (stepped) stepped = connection.execute_batch(kStepRelease);
  // A failed release comes here too. The caller gets the first error, not that of this rollback.
  if (!stepped) platform::discard_result("execute_batch", connection.execute_batch(kStepRollback));
  return stepped;
}

Result<Transaction> Transaction::begin(Connection& connection) {
  // In all other cases a BEGIN is tried, which SQLite refuses inside an open transaction, so
  // nesting gives an error there.
  if (connection.in_shared_transaction() && !connection.in_transaction()) {
    if (auto ok = connection.execute_batch(kSavepoint); !ok) return std::unexpected(ok.error());
    connection.enter_shared_savepoint();
    return Transaction(connection, true);
  }
  if (auto ok = connection.execute_batch("BEGIN DEFERRED"); !ok) return std::unexpected(ok.error());
  return Transaction(connection, false);
}

Result<Transaction> Transaction::begin_final(Connection& connection) {
  // If the shared transaction cannot be ended, nothing new is begun.
  if (auto ended = connection.end_shared_transaction(); !ended) return std::unexpected(ended.error());
  return begin(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), savepoint_(other.savepoint_) {}

// Leaving a scope early undoes the work; after a commit or a move the pointer is null and nothing
// happens.
Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  // Taken out before the outcome is known: a failed commit finishes the transaction too and cannot
  // be tried again.
  auto* connection = std::exchange(connection_, nullptr);
  if (!connection) return fail("Transaction is already finished");
  if (savepoint_) {
    auto released = connection->execute_batch(kRelease);
    // A failed release leaves the savepoint open, so it is undone before the count is lowered.
    if (!released) platform::discard_result("execute_batch", connection->execute_batch(kRollbackSavepoint));
    connection->leave_shared_savepoint();
    return released;
  }
  auto committed = connection->execute_batch("COMMIT");
  // A COMMIT refused as busy leaves the transaction open, while after some errors SQLite has
  // rolled back already; hence the test for an open one.
  if (!committed) rollback_if_open(*connection);
  return committed;
}

void Transaction::rollback() {
  auto* connection = std::exchange(connection_, nullptr);
  if (!connection) return;
  if (savepoint_) {
    platform::discard_result("execute_batch", connection->execute_batch(kRollbackSavepoint));
    connection->leave_shared_savepoint();
    return;
  }
  rollback_if_open(*connection);
}

}  // namespace vurn::storage::sqlite

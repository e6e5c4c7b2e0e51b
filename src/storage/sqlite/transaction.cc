#include "storage/sqlite/transaction.h"

#include "storage/sqlite/connection.h"

#include <utility>

namespace vurn::storage::sqlite {

void rollback_if_open(Connection& connection) {
  if (connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
}

Result<Transaction> Transaction::begin(Connection& connection) {
  if (auto ok = connection.execute_batch("BEGIN DEFERRED"); !ok) return std::unexpected(ok.error());
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  auto* connection = std::exchange(connection_, nullptr);
  if (!connection) return fail("Transaction is already finished");
  auto committed = connection->execute_batch("COMMIT");
  if (!committed) rollback_if_open(*connection);
  return committed;
}

void Transaction::rollback() {
  if (auto* connection = std::exchange(connection_, nullptr)) rollback_if_open(*connection);
}

}  // namespace vurn::storage::sqlite

#pragma once
// Transaction: a transaction on a Connection that is rolled back unless
// committed. Begins with "BEGIN DEFERRED", the service's only behaviour.
//
//   auto tx = Transaction::begin(conn);
//   if (!tx) return std::unexpected(tx.error());
//   ... statements ...
//   return tx->commit();

#include "domain/error.h"

namespace vurn::storage::sqlite {

class Connection;

class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  // Rolls back when still open; a rollback error is ignored.
  ~Transaction();

  // "COMMIT"; when it fails and the transaction is still open, "ROLLBACK"
  // follows and the commit's error is the answer.
  Result<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

// Ends a transaction left open on the connection; errors are ignored.
void rollback_if_open(Connection& connection);

}  // namespace vurn::storage::sqlite

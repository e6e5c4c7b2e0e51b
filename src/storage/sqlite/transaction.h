#pragma once
// Transaction: a transaction on a Connection that is rolled back unless
// committed. Begins with "BEGIN DEFERRED", the service's only behaviour;
// inside a shared transaction (connection.h) it is a savepoint of it, whose
// commit is a release that the shared transaction's commit makes durable.
//
//   auto tx = Transaction::begin(conn);
//   if (!tx) return std::unexpected(tx.error());
//   ... statements ...
//   return tx->commit();

#include "domain/error.h"

#include <functional>

namespace vurn::storage::sqlite {

class Connection;

class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);
  // A transaction whose commit is final when it returns: a shared
  // transaction is ended (committed) first.
  static Result<Transaction> begin_final(Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  // Rolls back when still open; a rollback error is ignored.
  ~Transaction();

  // "COMMIT"; when it fails and the transaction is still open, "ROLLBACK"
  // follows and the commit's error is the answer.
  Result<void> commit();
  void rollback();

 private:
  Transaction(Connection& connection, bool savepoint) : connection_(&connection), savepoint_(savepoint) {}
  Connection* connection_;
  bool savepoint_;
};

// Ends a transaction of the caller's left open on the connection (never a
// shared one); errors are ignored.
void rollback_if_open(Connection& connection);

// Runs `step` under a savepoint of its own, inside whatever transaction is
// open on the connection (alone, it commits on its own): when the step
// fails, what it changed is rolled back to the savepoint and its error is
// the answer, while what came before it stays.
Result<void> within_savepoint(Connection& connection, const std::function<Result<void>(Connection&)>& step);

}  // namespace vurn::storage::sqlite

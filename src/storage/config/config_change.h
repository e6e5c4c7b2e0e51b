#pragma once
// ConfigChange: one change of the configuration files made together with the
// database statements of the operation that causes it, on the database
// thread. It opens the transaction (one whose commit is final: jobs sharing
// a transaction commit theirs first) and takes the restore point; unless it is
// committed, it rolls the transaction back and puts the files back. When the
// files cannot be put back, the store is marked out of sync.
//
//   auto change = ConfigChange::begin(connection, store);
//   if (!change) return std::unexpected(change.error());
//   if (auto saved = store.save_settings(settings, false); !saved) return saved;
//   ... statements on `connection` ...
//   return change->commit();
//
// The store must outlive the change; the change must end on the thread that
// began it, before the next job runs.

#include <optional>

#include "domain/error.h"
#include "storage/config/config_store.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/transaction.h"

namespace vurn::storage {

class ConfigChange {
 public:
  static Result<ConfigChange> begin(sqlite::Connection& connection, ConfigStore& store);

  ConfigChange(ConfigChange&& other) noexcept;
  ConfigChange& operator=(ConfigChange&&) = delete;
  ~ConfigChange();

  // A security.json change of this operation, undone with the rest.
  void undo_security_with(SecurityRestorePoint point) { security_ = std::move(point); }

  // Commits; when the commit fails the files are put back and its error is
  // the answer.
  Result<void> commit();

 private:
  ConfigChange(sqlite::Transaction transaction, ConfigStore& store, ConfigRestorePoint point)
      : transaction_(std::move(transaction)), store_(&store), point_(std::move(point)) {}

  // Puts the files back after the transaction ended without commit.
  void undo();

  sqlite::Transaction transaction_;
  ConfigStore* store_;  // null once committed, undone or moved from
  ConfigRestorePoint point_;
  std::optional<SecurityRestorePoint> security_;
};

}  // namespace vurn::storage

#include "storage/config/config_change.h"

#include <utility>

namespace vurn::storage {

Result<ConfigChange> ConfigChange::begin(sqlite::Connection& connection, ConfigStore& store) {
  // The files follow the commit, so the commit must be final.
  auto transaction = sqlite::Transaction::begin_final(connection);
  if (!transaction) return std::unexpected(transaction.error());
  auto point = store.snapshot();
  if (!point) return std::unexpected(point.error());
  return ConfigChange(std::move(*transaction), store, std::move(*point));
}

ConfigChange::ConfigChange(ConfigChange&& other) noexcept
    : transaction_(std::move(other.transaction_)),
      store_(std::exchange(other.store_, nullptr)),
      point_(std::move(other.point_)),
      security_(std::exchange(other.security_, std::nullopt)) {}

ConfigChange::~ConfigChange() {
  if (store_ == nullptr) return;
  transaction_.rollback();
  undo();
}

Result<void> ConfigChange::commit() {
  if (store_ == nullptr) return {};
  auto committed = transaction_.commit();
  if (!committed) undo();
  store_ = nullptr;
  return committed;
}

void ConfigChange::undo() {
  ConfigStore& store = *std::exchange(store_, nullptr);
  if (security_ && !store.restore_security(*security_)) store.mark_out_of_sync();
  // Nothing to put back when the file still holds the point's bytes: writing
  // them again would only fail on a hand edit that the save refused.
  auto now = store.snapshot();
  if (now && now->disk_text == point_.disk_text) return;
  if (!store.restore(point_)) store.mark_out_of_sync();
}

}  // namespace vurn::storage

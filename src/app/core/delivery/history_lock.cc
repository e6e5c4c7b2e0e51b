#include "app/core/delivery/history_lock.h"

namespace vurn::app::core {

HistoryLock HistoryLock::from_stored_hash(const std::optional<std::string>& hash) {
  HistoryLock lock;
  if (hash && !hash->empty()) {
    lock.password = *hash;
    lock.locked = true;
  }
  return lock;
}

void HistoryLock::relock() {
  ++generation;
  locked = password.has_value();
  unlocked.clear();
  desktop_holder.reset();
}

}  // namespace vurn::app::core

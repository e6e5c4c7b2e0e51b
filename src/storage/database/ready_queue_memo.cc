#include "storage/database/ready_queue_memo.h"

namespace vurn::storage {

void ReadyQueueMemo::put(const std::string& id, Place place, Entry entry) {
  forget(id);
  // A row id freed by a job that is gone and taken by another.
  if (auto taken = entries_.find(place); taken != entries_.end()) {
    places_.erase(taken->second.id);
    entries_.erase(taken);
  }
  entry.id = id;
  places_.emplace(id, place);
  entries_.insert_or_assign(std::move(place), std::move(entry));
}

void ReadyQueueMemo::forget(const std::string& id) {
  auto held = places_.find(id);
  if (held == places_.end()) return;
  entries_.erase(held->second);
  places_.erase(held);
}

void ReadyQueueMemo::clear() {
  data_version_.reset();
  entries_.clear();
  places_.clear();
}

}  // namespace vurn::storage

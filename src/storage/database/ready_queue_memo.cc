#include "storage/database/ready_queue_memo.h"

namespace vurn::storage {

const ReadyQueueMemo::Entries::value_type* ReadyQueueMemo::find(const std::string& id) const {
  auto held = places_.find(id);
  if (held == places_.end()) return nullptr;
  auto entry = entries_.find(held->second);
  return entry == entries_.end() ? nullptr : &*entry;
}

void ReadyQueueMemo::put(const std::string& id, Place place, Entry entry, bool told) {
  const bool kept = erase(id);
  // A row id freed by a job that is gone and taken by another.
  if (auto taken = entries_.find(place); taken != entries_.end()) forget(std::string(taken->second.id));
  entry.id = id;
  const bool unshown = entry.unshown;
  if (entry.shown_each_pass) each_pass_.insert(id);
  places_.emplace(id, place);
  entries_.insert_or_assign(std::move(place), std::move(entry));
  // A job that only the queue shows, where none was kept, changes nothing
  // that a reader of the walk was told.
  if (told && (kept || !unshown)) note_change(id);
}

bool ReadyQueueMemo::erase(const std::string& id) {
  auto held = places_.find(id);
  if (held == places_.end()) return false;
  entries_.erase(held->second);
  places_.erase(held);
  each_pass_.erase(id);
  return true;
}

void ReadyQueueMemo::forget(const std::string& id) {
  if (!erase(id)) return;
  note_change(id);
  ++forgotten_;
  if (forgotten_ <= kForgottenLimit) return;
  // Too many forgotten ids kept: those who kept the queue before now read it whole.
  for (auto it = number_of_.begin(); it != number_of_.end();) {
    if (places_.contains(it->first)) {
      ++it;
      continue;
    }
    by_number_.erase(it->second);
    it = number_of_.erase(it);
  }
  forgotten_ = 0;
  floor_ = number_;
}

void ReadyQueueMemo::clear() {
  data_version_.reset();
  fill_.reset();
  entries_.clear();
  places_.clear();
  each_pass_.clear();
  by_number_.clear();
  number_of_.clear();
  forgotten_ = 0;
  floor_ = ++number_;
}

void ReadyQueueMemo::note_change(const std::string& id) {
  const std::uint64_t number = ++number_;
  auto [at, added] = number_of_.try_emplace(id, number);
  if (!added) {
    by_number_.erase(at->second);
    at->second = number;
  }
  by_number_.emplace(number, id);
}

std::optional<std::vector<std::string>> ReadyQueueMemo::changed_since(std::uint64_t since) const {
  if (since < floor_) return std::nullopt;
  std::vector<std::string> ids;
  for (auto it = by_number_.upper_bound(since); it != by_number_.end(); ++it) ids.push_back(it->second);
  return ids;
}

}  // namespace vurn::storage

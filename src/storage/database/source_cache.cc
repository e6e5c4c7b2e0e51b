/*
 * Answers token lookups from rows kept with the generation they were read at, which changed()
 * makes stale without taking the mutex.
 */
#include "storage/database/source_cache.h"

#include <utility>

namespace vurn::storage {

std::optional<SourceCache::Found> SourceCache::find(std::string_view token_hash) const {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr || kept_generation_ != generation()) return std::nullopt;
  auto row = rows_.find(token_hash);
  // A digest missing from current rows is an answer in itself, no source, unlike the nullopt
  // above.
  if (row == rows_.end()) return Found(std::optional<domain::model::Source>());
  return row->second;
}

sqlite3* SourceCache::connection() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

void SourceCache::attach(sqlite3* connection) {
  std::lock_guard lock(mutex_);
  connection_ = connection;
  kept_generation_.reset();
  rows_.clear();
}

void SourceCache::detach() { attach(nullptr); }

void SourceCache::store(std::uint64_t generation, ByDigest rows) {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr) return;
  // The caller's number, not the present one: a change since the read then fails the comparison in
  // find().
  kept_generation_ = generation;
  rows_ = std::move(rows);
}

}  // namespace vurn::storage

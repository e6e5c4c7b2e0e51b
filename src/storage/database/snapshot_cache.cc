#include "storage/database/snapshot_cache.h"

#include <algorithm>
#include <utility>

namespace vurn::storage {

void JobCounts::add(const domain::model::Job& job, std::int64_t now_ms) {
  ++total;
  if (job.handled || job.archived) return;
  const std::string& s = job.status;
  if (s == "completed" || s == "cancelled" || s == "skipped" || s == "expired") return;
  if (job.expires_at) {
    if (*job.expires_at <= now_ms) return;
    next_expiry = next_expiry ? std::min(*next_expiry, *job.expires_at) : *job.expires_at;
  }
  ++active;
  if (s == "pending_summary" || s == "queued" || s == "synthesizing") {
    ++unspoken;
    ++queued;
  } else if (s == "playing" || s == "paused") {
    ++unspoken;
  } else if (s == "failed") {
    ++unspoken;
    ++failed;
  } else if (s == "interrupted") {
    ++unspoken;
    ++interrupted;
  }
}

std::optional<JobCounts> SnapshotCache::fresh(std::int64_t total_changes, std::int64_t data_version,
                                              std::int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  if (!entry_ || entry_->total_changes != total_changes || entry_->data_version != data_version) return std::nullopt;
  if (entry_->counts.next_expiry && *entry_->counts.next_expiry <= now_ms) return std::nullopt;
  return entry_->counts;
}

void SnapshotCache::store(Entry entry) {
  std::lock_guard lock(mutex_);
  entry_ = std::move(entry);
}

}  // namespace vurn::storage

#pragma once
// The job counters of the user-interface snapshot and the cache that keeps
// them while the database has not changed. One cache per database handle,
// shared by its clones; its mutex is held only to compare and copy an entry
// or to store one, never while a statement runs. Thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>

#include "domain/model/job.h"

namespace vurn::storage {

// The visible jobs counted by state. `next_expiry` is the earliest
// `expires_at` among the jobs counted in `active`.
struct JobCounts {
  std::optional<std::int64_t> next_expiry;
  std::uint64_t agent_pending = 0;
  std::uint64_t unspoken = 0;
  std::uint64_t queued = 0;
  std::uint64_t failed = 0;
  std::uint64_t interrupted = 0;
  std::uint64_t total = 0;
  std::uint64_t active = 0;

  // Counts one visible job as the viewer sees it at `now_ms`.
  void add(const domain::model::Job& job, std::int64_t now_ms);

  friend bool operator==(const JobCounts&, const JobCounts&) = default;
};

class SnapshotCache {
 public:
  struct Entry {
    std::int64_t total_changes = 0;  // the connection's change counter
    std::int64_t data_version = 0;   // "PRAGMA data_version"
    JobCounts counts;
  };

  // The stored counts when they were computed at these two values and no
  // counted job has expired by `now_ms`.
  std::optional<JobCounts> fresh(std::int64_t total_changes, std::int64_t data_version, std::int64_t now_ms) const;
  // Replaces the entry (only successful counts are stored).
  void store(Entry entry);

 private:
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace vurn::storage

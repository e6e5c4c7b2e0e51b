#pragma once
// The job counters of the user-interface snapshot and what keeps them up to
// date by change: each visible job's part in the counters (as it was last
// counted), the ids of the jobs whose part may have changed since, which
// the connection's change triggers name as rows change, and the last answer
// while the database has not changed. One cache per database handle, shared
// by its clones; its mutex is held only to read or change its own members,
// never while a statement runs. Thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/model/job.h"

struct sqlite3;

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

// The parts of the visible jobs, by job id, summed as JobCounts::add sums
// the jobs themselves. Not thread-safe; SnapshotCache guards it.
class JobTally {
 public:
  // Where a job counts besides `total`, apart from its expiry.
  enum class Kind : std::uint8_t { kTotalOnly, kActive, kQueued, kUnspoken, kFailed, kInterrupted };
  // One visible job's part, as the viewer sees it at any time before its
  // expiry.
  struct Part {
    Kind kind = Kind::kTotalOnly;
    std::optional<std::int64_t> expires_at;
  };
  static Part part_of(const domain::model::Job& shown);

  // Replaces the job's part.
  void set(const std::string& id, Part part);
  // The job counts nowhere (gone, deleted or hidden).
  void remove(const std::string& id);
  void clear();
  // The counters at `now_ms`, with `agent_pending` as given. The parts with
  // an expiry are counted as of the last call's time and moved across by
  // the parts that expire in between, each once as time goes on.
  JobCounts counts(std::int64_t now_ms, std::uint64_t agent_pending);
 private:
  struct Held {
    Kind kind = Kind::kTotalOnly;
    std::optional<std::multimap<std::int64_t, Kind>::iterator> expiring;
  };
  static void count(JobCounts& counts, Kind kind);
  static void uncount(JobCounts& counts, Kind kind);

  std::unordered_map<std::string, Held> parts_;
  JobCounts fixed_;  // every total, and the active parts without an expiry
  std::multimap<std::int64_t, Kind> expiring_;  // the active parts with one, by expiry
  // The parts of expiring_ whose expiry lies after `counted_at_`, counted.
  JobCounts unexpired_;
  std::int64_t counted_at_ = std::numeric_limits<std::int64_t>::min();
};

// The jobs whose part may have changed since they were last counted, as the
// connection's change triggers report them; `all` when any job may have.
// Each reader (the counters, the ready queue) takes its own marks. Filled on
// the database thread while statements run; thread-safe.
class JobChangeLog {
 public:
  enum class Reader : std::uint8_t { kCounts, kReadyQueue };
  // Ids the ready queue keeps before it reads the whole queue again instead.
  static constexpr std::size_t kReadyQueueMarkLimit = 1024;

  void mark(std::string id);
  // The job `joined` a briefing as one of its originals, which no change of
  // its own row shows again until that membership ends: the counters need
  // not read it. Or a membership of it ended: it is read again as a change.
  // The ready queue reads either as a change.
  void mark_membership(std::string id, bool joined);
  void mark_all();
  // Takes what was marked for `reader`, leaving nothing marked for it; `all`
  // is true when every job must be read again, `hidden` holds the jobs that
  // count nowhere now, unread.
  struct Marked {
    bool all = false;
    std::set<std::string> ids;
    std::set<std::string> hidden;
  };
  Marked take(Reader reader);
  // Marks the ids again for `reader` alone: what it took and has not read yet.
  void give_back(Reader reader, std::set<std::string> ids);
  // Whether anything is marked for `reader`.
  bool any(Reader reader) const;
  // The connection whose triggers report here; null when none does.
  sqlite3* connection() const;
  void attach(sqlite3* connection);
  void detach();

 private:
  struct Pending {
    bool all = true;
    std::set<std::string> ids;
    std::set<std::string> hidden;  // the counters' only
  };
  void mark_all_locked();
  void mark_ready_queue_locked(const std::string& id);

  mutable std::mutex mutex_;
  sqlite3* connection_ = nullptr;
  std::array<Pending, 2> pending_;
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
  // Forgets the entry, so that the next answer is counted.
  void forget();

  // The parts of the visible jobs, with the data version they were counted
  // at (none before the first count).
  struct Tallied {
    JobTally tally;
    std::optional<std::int64_t> data_version;
    // A whole count read in steps, so that other jobs run between them: the
    // parts of the visible jobs up to `after_rowid`, at `data_version`,
    // tallied step by step so that the count's end only takes the tally over.
    struct Walk {
      std::int64_t after_rowid = 0;
      std::int64_t data_version = 0;
      JobTally tally;
      int restarts = 0;
    };
    std::optional<Walk> walk;
    // Counts were answered before the first whole count ended, as the last
    // run's whole count had found them.
    bool provisional_served = false;
    // The counts last kept for the next start, as stored (none: not known).
    std::optional<std::string> kept_counts;
    // A whole count ended with changes left to count in steps: its counts
    // are kept once they are counted.
    bool keep_when_counted = false;
  };
  // Runs `use` on the tally under the cache's mutex.
  template <class Use>
  auto with_tally(Use use) {
    std::lock_guard lock(mutex_);
    return use(tallied_);
  }
  const std::shared_ptr<JobChangeLog>& changes() const { return changes_; }

 private:
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
  Tallied tallied_;
  std::shared_ptr<JobChangeLog> changes_ = std::make_shared<JobChangeLog>();
};

}  // namespace vurn::storage

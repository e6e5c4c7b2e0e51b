/*
 * Keeps the job counters up to date by adding and removing single parts instead of recounting.
 * JobChangeLog gathers the ids to read again or to drop, apart for each reader; take() hands them
 * over and give_back() returns what was not read. JobTally sums the parts in two groups, with and
 * without an expiry, and counts() joins them for a given time. SnapshotCache holds the last
 * answer, which fresh() returns only while the database and the clock still agree with it.
 */
#include "storage/database/snapshot_cache.h"

#include <algorithm>
#include <utility>

namespace vurn::storage {

namespace {

using domain::model::JobStatus;

// Where an unhandled, unarchived job counts by its status; a status outside
// the table counts as active only.
JobTally::Kind counted_as(const domain::model::JobStatusText& text) {
  using Kind = JobTally::Kind;
  const auto status = text.value();
  if (!status) return Kind::kActive;
  switch (*status) {
    case JobStatus::completed:
    case JobStatus::cancelled:
    case JobStatus::skipped:
    case JobStatus::expired: return Kind::kTotalOnly;
    case JobStatus::pending_summary:
    case JobStatus::queued:
    case JobStatus::synthesizing: return Kind::kQueued;
    case JobStatus::playing:
    case JobStatus::paused: return Kind::kUnspoken;
    case JobStatus::failed: return Kind::kFailed;
    case JobStatus::interrupted: return Kind::kInterrupted;
    case JobStatus::briefing_member:
    case JobStatus::buffered: return Kind::kActive;
  }
  return Kind::kActive;
}

}  // namespace

// The counters nest: queued, failed and interrupted lie within unspoken, unspoken within active,
// active within total. A failed job without an expiry raises total, active, unspoken and failed.
// With `expires_at` 1000 it counts only in total from `now_ms` 1000 on. JobTally::part_of and
// count() follow the same rules, so a change here belongs there too.
void JobCounts::add(const domain::model::Job& job, std::int64_t now_ms) {
  using Kind = JobTally::Kind;
  ++total;
  if (job.handled || job.archived) return;
  const Kind kind = counted_as(job.status);
  if (kind == Kind::kTotalOnly) return;
  if (job.expires_at) {
    if (*job.expires_at <= now_ms) return;
    next_expiry = next_expiry ? std::min(*next_expiry, *job.expires_at) : *job.expires_at;
  }
  ++active;
  if (kind == Kind::kActive) return;
  ++unspoken;
  if (kind == Kind::kQueued) ++queued;
  if (kind == Kind::kFailed) ++failed;
  if (kind == Kind::kInterrupted) ++interrupted;
}

// Leaves `total` alone; set() and remove() keep it.
void JobTally::count(JobCounts& counts, Kind kind) {
  if (kind == Kind::kTotalOnly) return;
  ++counts.active;
  if (kind == Kind::kActive) return;
  ++counts.unspoken;
  if (kind == Kind::kQueued) ++counts.queued;
  if (kind == Kind::kFailed) ++counts.failed;
  if (kind == Kind::kInterrupted) ++counts.interrupted;
}

// Must mirror count() exactly. The counters are unsigned, so taking away a kind that was not
// counted would wrap 0 round to a huge number.
void JobTally::uncount(JobCounts& counts, Kind kind) {
  if (kind == Kind::kTotalOnly) return;
  --counts.active;
  if (kind == Kind::kActive) return;
  --counts.unspoken;
  if (kind == Kind::kQueued) --counts.queued;
  if (kind == Kind::kFailed) --counts.failed;
  if (kind == Kind::kInterrupted) --counts.interrupted;
}

JobTally::Part JobTally::part_of(const domain::model::Job& shown) {
  // The steps of JobCounts::add, with the expiry left for counts().
  Part part;
  if (shown.handled || shown.archived) return part;
  part.kind = counted_as(shown.status);
  if (part.kind == Kind::kTotalOnly) return part;
  part.expires_at = shown.expires_at;
  return part;
}

void JobTally::set(const std::string& id, Part part) {
  // Makes a repeated id a replacement: with 5 jobs, setting a known one goes to 4 and back to 5.
  remove(id);
  Held held{part.kind, std::nullopt};
  ++fixed_.total;
  if (part.kind != Kind::kTotalOnly && part.expires_at) {
    // Multimap iterators stay valid while other entries come and go, so remove() can erase exactly
    // this entry even when several jobs share an expiry.
    held.expiring = expiring_.emplace(*part.expires_at, part.kind);
    // A part that has already expired still enters expiring_, since counts() may later be asked
    // for an earlier time.
    if (*part.expires_at > counted_at_) count(unexpired_, part.kind);
  } else {
    count(fixed_, part.kind);
  }
  parts_.emplace(id, held);
}

void JobTally::remove(const std::string& id) {
  auto found = parts_.find(id);
  if (found == parts_.end()) return;
  --fixed_.total;
  if (const auto& expiring = found->second.expiring) {
    // Tests against the present `counted_at_`, not the one at set(): counts() may have moved past
    // this expiry and uncounted the part already.
    if ((*expiring)->first > counted_at_) uncount(unexpired_, (*expiring)->second);
    expiring_.erase(*expiring);
  } else {
    uncount(fixed_, found->second.kind);
  }
  parts_.erase(found);
}

// `counted_at_` can stay, because with no parts left there is nothing counted against it.
void JobTally::clear() {
  parts_.clear();
  expiring_.clear();
  fixed_ = JobCounts{};
  unexpired_ = JobCounts{};
}

JobCounts JobTally::counts(std::int64_t now_ms, std::uint64_t agent_pending) {
  // The parts whose expiry lies between the last call's time and now change sides.
  const bool later = now_ms >= counted_at_;
  const auto [from, to] = later ? std::pair(counted_at_, now_ms) : std::pair(now_ms, counted_at_);
  // From 100 to 200 with expiries 100, 150, 200 and 250, the parts at 150 and 200 are uncounted:
  // 100 had expired before and 250 has yet to. When the clock goes back from 200 to 100, the same
  // two are counted again.
  for (auto it = expiring_.upper_bound(from); it != expiring_.end() && it->first <= to; ++it) {
    if (later) {
      uncount(unexpired_, it->second);
    } else {
      count(unexpired_, it->second);
    }
  }
  counted_at_ = now_ms;
  JobCounts counts = fixed_;
  counts.agent_pending = agent_pending;
  counts.active += unexpired_.active;
  counts.unspoken += unexpired_.unspoken;
  counts.queued += unexpired_.queued;
  counts.failed += unexpired_.failed;
  counts.interrupted += unexpired_.interrupted;
  // expiring_ holds no total-only parts, so the first expiry after now belongs to a job counted in
  // `active`.
  if (const auto first = expiring_.upper_bound(now_ms); first != expiring_.end()) counts.next_expiry = first->first;
  return counts;
}

void JobChangeLog::mark_ready_queue_locked(const std::string& id) {
  Pending& queue = pending_[static_cast<std::size_t>(Reader::kReadyQueue)];
  if (queue.all) return;
  // With 1024 ids held, the next mark turns to `all`, even for an id already in the set. Later
  // marks are then dropped until take() resets the flag.
  if (queue.ids.size() < kReadyQueueMarkLimit) {
    queue.ids.insert(id);
  } else {
    queue.all = true;
    queue.ids.clear();
  }
}

void JobChangeLog::mark(std::string id) {
  std::lock_guard lock(mutex_);
  // Comes first because `id` is moved away further down.
  mark_ready_queue_locked(id);
  Pending& counts = pending_[static_cast<std::size_t>(Reader::kCounts)];
  // A hidden job stays hidden whatever its row says.
  if (!counts.all && !counts.hidden.contains(id)) counts.ids.insert(std::move(id));
}

void JobChangeLog::mark_membership(std::string id, bool joined) {
  std::lock_guard lock(mutex_);
  mark_ready_queue_locked(id);
  Pending& counts = pending_[static_cast<std::size_t>(Reader::kCounts)];
  // With `all` set, every job is read again anyway. Otherwise the id is erased from one set before
  // it is moved into the other.
  if (counts.all) return;
  // One that left may still be held by another membership: it is read.
  (joined ? counts.ids : counts.hidden).erase(id);
  (joined ? counts.hidden : counts.ids).insert(std::move(id));
}

void JobChangeLog::mark_all_locked() {
  for (Pending& pending : pending_) {
    pending.all = true;
    pending.ids.clear();
    pending.hidden.clear();
  }
}

void JobChangeLog::mark_all() {
  std::lock_guard lock(mutex_);
  mark_all_locked();
}

// Pending starts with `all` set, so a reader's first take asks for everything.
JobChangeLog::Marked JobChangeLog::take(Reader reader) {
  std::lock_guard lock(mutex_);
  Pending& pending = pending_[static_cast<std::size_t>(reader)];
  return Marked{std::exchange(pending.all, false), std::exchange(pending.ids, {}), std::exchange(pending.hidden, {})};
}

void JobChangeLog::give_back(Reader reader, std::set<std::string> ids) {
  std::lock_guard lock(mutex_);
  Pending& pending = pending_[static_cast<std::size_t>(reader)];
  if (pending.all) return;
  // The sizes are added without allowing for ids in both sets: 600 marked and 500 returned exceed
  // 1024 and turn to `all`, even if they overlap.
  if (reader == Reader::kReadyQueue && pending.ids.size() + ids.size() > kReadyQueueMarkLimit) {
    pending.all = true;
    pending.ids.clear();
    return;
  }
  pending.ids.merge(ids);
}

bool JobChangeLog::any(Reader reader) const {
  std::lock_guard lock(mutex_);
  const Pending& pending = pending_[static_cast<std::size_t>(reader)];
  return pending.all || !pending.ids.empty() || !pending.hidden.empty();
}

sqlite3* JobChangeLog::connection() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

void JobChangeLog::attach(sqlite3* connection) {
  std::lock_guard lock(mutex_);
  connection_ = connection;
  // Changes made while no triggers reported here left no marks, so all jobs count as changed. The
  // same holds on detach.
  mark_all_locked();
}

void JobChangeLog::detach() {
  std::lock_guard lock(mutex_);
  connection_ = nullptr;
  mark_all_locked();
}

std::optional<JobCounts> SnapshotCache::fresh(std::int64_t total_changes, std::int64_t data_version,
                                              std::int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  // Both values are needed: in SQLite, total_changes follows this connection's own writes and
  // data_version the commits of others.
  if (!entry_ || entry_->total_changes != total_changes || entry_->data_version != data_version) return std::nullopt;
  // A `next_expiry` of 1000 still passes at 999 and fails at 1000, the moment at which add() stops
  // counting that job.
  if (entry_->counts.next_expiry && *entry_->counts.next_expiry <= now_ms) return std::nullopt;
  return entry_->counts;
}

void SnapshotCache::store(Entry entry) {
  std::lock_guard lock(mutex_);
  entry_ = std::move(entry);
}

void SnapshotCache::forget() {
  std::lock_guard lock(mutex_);
  entry_.reset();
}

}  // namespace vurn::storage

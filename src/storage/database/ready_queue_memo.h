#pragma once
// The delivery worker's ready queue as last read, kept up to date by change:
// every candidate of the queue at its place in the queue's order, with the
// job as it is shown (none when it is held back or hidden), and the data
// version it was read at. The connection's change triggers name, through the
// shared JobChangeLog, the jobs to read again. Each put or forget takes the
// next change number, so that a reader who kept the queue as it was at one
// number learns the entries changed since (see changed_since). One memo per
// database handle, shared by its copies, used on the database thread only
// (not thread-safe); the jobs it keeps are shared read-only.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/model/job.h"
#include "storage/database/snapshot_cache.h"

namespace vurn::storage {

class ReadyQueueMemo {
 public:
  explicit ReadyQueueMemo(std::shared_ptr<JobChangeLog> changes) : changes_(std::move(changes)) {}

  // A candidate's place: the order in which the queue's statement gives its
  // rows (by creation time; ties as the status index gives them).
  struct Place {
    std::int64_t created_at = 0;
    std::string status;
    std::int64_t ready_at = 0;
    std::int64_t rowid = 0;
    friend auto operator<=>(const Place& a, const Place& b) {
      return std::tie(a.created_at, a.status, a.ready_at, a.rowid) <=>
             std::tie(b.created_at, b.status, b.ready_at, b.rowid);
    }
    friend bool operator==(const Place&, const Place&) = default;
  };
  struct Entry {
    std::string id;
    // The job as shown; or, when `shown_each_pass`, the job as stored, shown
    // again at every pass because its expiry depends on the time. Shared
    // with the walk's readers on other threads: never changed once kept.
    std::shared_ptr<const domain::model::Job> job;
    bool shown_each_pass = false;
    bool may_concern_mail = false;
    // The job as stored, shown only when the queue is read: one that the walk
    // leaves out, whose events were not looked up.
    bool unshown = false;
    // Only what the walk's hold decision reads of a queued event, its events
    // not looked up: kept while a whole read goes on, whose last steps read
    // the job whole. The walk tells it as lean; the queue never shows one.
    bool lean = false;
  };
  using Entries = std::map<Place, Entry>;

  const std::shared_ptr<JobChangeLog>& changes() const { return changes_; }
  // The data version the entries were read at; none when nothing is kept.
  const std::optional<std::int64_t>& data_version() const { return data_version_; }
  void set_data_version(std::int64_t version) { data_version_ = version; }
  const Entries& entries() const { return entries_; }
  // The job's place and entry; null when it is no candidate.
  const Entries::value_type* find(const std::string& id) const;

  // Replaces the job's entry. An unshown entry where none was kept takes no
  // change number: changed_since leaves it out.
  // Without `told`, it takes none either: the caller found that no reader
  // of the walk learns anything from it.
  void put(const std::string& id, Place place, Entry entry, bool told = true);
  // The job is no candidate.
  void forget(const std::string& id);
  // Forgets every entry and the data version, and ends a whole read.
  void clear();

  // A whole read of the candidates in steps: their row ids when it began,
  // the walk's first (`walked` of them, its queued events last, from
  // `events_from`), how many of them are read, the data version it began at,
  // and how often it was begun again. Between its steps the entries are not
  // the queue; once the walk's are read, and the changes since placed, they
  // are the walk.
  struct Fill {
    std::vector<std::int64_t> rowids;
    std::size_t events_from = 0;
    std::size_t walked = 0;
    std::size_t next = 0;
    std::int64_t data_version = 0;
    int restarts = 0;
  };
  std::optional<Fill>& fill() { return fill_; }

  // The number of the last change of the entries.
  std::uint64_t change_number() const { return number_; }
  // The ids put or forgotten after change number `since` (each once, in no
  // particular order), or none when the memo can no longer tell: it was
  // cleared since, or the ids it forgot since are no longer kept.
  std::optional<std::vector<std::string>> changed_since(std::uint64_t since) const;
  // The entries that are shown again at every pass.
  const std::set<std::string>& shown_each_pass() const { return each_pass_; }

  // Forgotten ids kept for changed_since before the oldest are dropped.
  static constexpr std::size_t kForgottenLimit = 4096;

 private:
  // Removes the job's entry without noting a change; false when it had none.
  bool erase(const std::string& id);
  void note_change(const std::string& id);

  std::shared_ptr<JobChangeLog> changes_;
  std::optional<std::int64_t> data_version_;
  std::optional<Fill> fill_;
  Entries entries_;
  std::unordered_map<std::string, Place> places_;
  std::set<std::string> each_pass_;
  // Change numbers: the last one given, the first that changed_since can
  // answer from, and each id's last change (a forgotten id's too, until
  // dropped) both ways.
  std::uint64_t number_ = 0;
  std::uint64_t floor_ = 0;
  std::map<std::uint64_t, std::string> by_number_;
  std::unordered_map<std::string, std::uint64_t> number_of_;
  std::size_t forgotten_ = 0;
};

}  // namespace vurn::storage

#include "storage/stores/jobs/ready_queue.h"

#include "storage/database/database.h"
#include "domain/json/record.h"
#include "storage/stores/batches/collecting.h"
#include "storage/stores/jobs/query_jobs.h"
#include "storage/stores/mail/live_decisions.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/messages/count_changes.h"
#include "storage/stores/meta/service_markers.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;

// The job as the delivery walk's hold decision reads it: only the members
// of kLeanFields, the others (its text, content and progress) left unread.
struct LeanJob : Job {};

// The place of a member among the job's record fields.
constexpr std::size_t job_field(std::string_view key) {
  constexpr auto keys = domain::json::detail::field_keys<Job>();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  throw "not a member of the job";
}

constexpr const auto& kJobFields = domain::json::Record<Job>::fields;
constexpr auto kLeanFields = std::tuple{
    std::get<job_field("replay_of")>(kJobFields),    std::get<job_field("output_language")>(kJobFields),
    std::get<job_field("summary_mode")>(kJobFields), std::get<job_field("delivery_mode")>(kJobFields),
    std::get<job_field("caption_only")>(kJobFields), std::get<job_field("archived")>(kJobFields),
    std::get<job_field("deleted")>(kJobFields),      std::get<job_field("id")>(kJobFields),
    std::get<job_field("source_id")>(kJobFields),    std::get<job_field("source_name")>(kJobFields),
    std::get<job_field("kind")>(kJobFields),         std::get<job_field("status")>(kJobFields),
    std::get<job_field("wait_reason")>(kJobFields),  std::get<job_field("priority")>(kJobFields),
    std::get<job_field("created_at")>(kJobFields),   std::get<job_field("updated_at")>(kJobFields),
    std::get<job_field("ready_at")>(kJobFields),     std::get<job_field("expires_at")>(kJobFields),
    std::get<job_field("handled")>(kJobFields),
};

}  // namespace
}  // namespace vurn::storage::db_jobs

template <>
struct vurn::domain::json::Record<vurn::storage::db_jobs::LeanJob> : RecordDefaults {
  static constexpr std::string_view name = "Job";
  static constexpr auto fields = vurn::storage::db_jobs::kLeanFields;
};

namespace vurn::storage::db_jobs {
namespace {

// The job with only the members of kLeanFields.
Job lean_copy(const Job& from) {
  Job job;
  std::apply([&](const auto&... f) { ((job.*(f.member) = from.*(f.member)), ...); }, kLeanFields);
  return job;
}

Result<std::shared_ptr<const Job>> lean_job(std::string_view data) {
  auto read = domain::json::from_text<LeanJob>(data);
  if (!read) return std::unexpected(read.error());
  return std::make_shared<const Job>(std::move(*read));
}

// The candidates, each with two cautious marks read by index lookups from
// the job-to-event relation, so that the JSON of events and the mail tables
// are read only for the few jobs they may concern:
//   1: an event of the job may change how it is shown: its data is not JSON,
//      it names a mail that is hidden or analysed, or a mail's notification
//      is one of the jobs that name the event;
//   2: the job is queued and an event of it may name a mail still being
//      classified (or its data is not JSON).
// A job with neither mark is shown as it is stored. The columns after the
// marks are the candidate's place in the queue.
constexpr const char* kMayConcernMail =
    "EXISTS(SELECT 1 FROM job_event_links k JOIN events e ON e.id=k.event_id WHERE k.job_id=jobs.id AND "
    "(NOT json_valid(e.data) OR EXISTS(SELECT 1 FROM job_event_links n JOIN mail_ledger l ON "
    "l.notification_job=n.job_id WHERE n.event_id=e.id) OR EXISTS(SELECT 1 FROM mail_visibility v WHERE "
    "v.key=json_extract(e.data,'$.mail_identity')) OR EXISTS(SELECT 1 FROM mail_ledger l WHERE "
    "l.key=json_extract(e.data,'$.mail_identity'))))";
constexpr const char* kMayWaitForMail =
    "status='queued' AND EXISTS(SELECT 1 FROM job_event_links k JOIN events e ON e.id=k.event_id WHERE "
    "k.job_id=jobs.id AND (NOT json_valid(e.data) OR EXISTS(SELECT 1 FROM live_mail_decisions d WHERE "
    "d.key=json_extract(e.data,'$.mail_identity') AND d.state IN ('processing','uncertain'))))";
constexpr const char* kPlaceColumns = "id,created_at,status,ready_at,rowid FROM jobs WHERE ";
std::string candidate_columns() {
  return std::string("SELECT data,") + kMayConcernMail + "," + kMayWaitForMail + "," + kPlaceColumns;
}
// The memo's: a job waiting for its summary that is no replay has no first
// mark (NULL). The walk leaves such a job out; only the queue shows it, and
// shows it as a job of the first mark would be (see Entry::unshown), so
// that the events of a backlog waiting for its summaries are not read.
std::string memo_candidate_columns() {
  return std::string("SELECT data,CASE WHEN status='pending_summary' AND json_extract(data,'$.replay_of') IS NULL "
                     "THEN NULL ELSE ") +
         kMayConcernMail + " END," + kMayWaitForMail + "," + kPlaceColumns;
}
// The first read of the walk's candidates: both marks left unread (NULL),
// for a job to be kept lean (see Entry::lean) when it may be, so that a walk
// of many queued events, mostly held, is read without their events.
std::string lean_candidate_columns() { return std::string("SELECT data,NULL,NULL,") + kPlaceColumns; }
constexpr const char* kCandidateWhere =
    "status IN ('pending_summary','queued') AND NOT EXISTS "
    "(SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=jobs.id)";

// Oldest first; equal times in the order of the status index, which the sort
// keeps: the order of ReadyQueueMemo::Place.
std::string all_candidates_sql() { return candidate_columns() + kCandidateWhere + " ORDER BY created_at"; }
std::string one_candidate_sql() { return memo_candidate_columns() + "id=?1 AND " + kCandidateWhere; }

using Candidate = std::tuple<std::string, bool, bool, std::string, std::int64_t, std::string, std::int64_t,
                             std::int64_t>;
// A candidate as the memo reads it: the first mark, or both, may be left unread.
template <class Data>
using MemoRow = std::tuple<Data, std::optional<bool>, std::optional<bool>, std::string, std::int64_t, std::string,
                           std::int64_t, std::int64_t>;
using MemoCandidate = MemoRow<std::string>;
// One whose stored text is read in place (see candidate_at).
using MemoCandidateView = MemoRow<std::string_view>;
using Place = ReadyQueueMemo::Place;
using Entry = ReadyQueueMemo::Entry;

bool names_an_event_twice(const Job& job) {
  const auto& ids = job.event_ids;
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    if (std::find(ids.begin(), it, *it) != it) return true;
  }
  return false;
}

// The job as mail visibility shows it, for a job whose events no mail
// concerns: its expiry, and otherwise as stored. Jobs naming an event twice
// take the full path, which shows them in the filtered form.
Result<std::optional<Job>> show(sqlite::Connection& connection, Job job, bool may_concern_mail,
                                std::int64_t now_ms) {
  if (may_concern_mail || job.kind == JobKind::mail_review || names_an_event_twice(job)) {
    return db_mail::apply_mail_visibility(connection, std::move(job), now_ms);
  }
  auto expires_at = db_external_batches::batch_job_expiry(connection, job);
  if (!expires_at) return std::unexpected(expires_at.error());
  job.expires_at = *expires_at;
  job.expire_if_due(now_ms);
  return std::optional<Job>(std::move(job));
}

// The stored job, or none when a mail of it is still being classified.
Result<std::optional<Job>> stored_job(sqlite::Connection& connection, std::string_view data, bool may_wait_for_mail) {
  auto job = domain::json::from_text<Job>(data);
  if (!job) return std::unexpected(job.error());
  if (may_wait_for_mail && job->status == JobStatus::queued) {
    auto pending = db_mail::live_mail_pending_for_events(connection, *job);
    if (!pending) return std::unexpected(pending.error());
    if (*pending) return std::optional<Job>();
  }
  return std::optional<Job>(std::move(*job));
}

// Whether the job's expiry can ever change how it is shown: a job that can
// expire is shown again at every pass; any other is shown the same at any time.
bool may_expire(const Job& job) {
  return !job.handled && !job.deleted && (job.status == JobStatus::interrupted || job.status == JobStatus::failed);
}

// Whether the delivery walk holds the job. A job that waits for its summary
// is walked only to drop a replay whose original changed; until its summary
// comes, nothing else of it can move there.
bool walked(const Job& job) { return job.status != JobStatus::pending_summary || job.replay_of.has_value(); }

// Whether a job read lean may be kept so: a queued event that is no replay.
bool kept_lean(const Job& job) {
  return job.status == JobStatus::queued && job.kind == JobKind::event && !job.replay_of;
}

// A candidate's entry for the memo, shown at no time in particular; without
// its first mark, the job as stored (see Entry::unshown); without either,
// the job lean (see Entry::lean).
template <class Row>
Result<Entry> entry_of(sqlite::Connection& connection, const Row& row) {
  const auto& [data, mark, may_wait_for_mail, id, created_at, status, ready_at, rowid] = row;
  Entry entry;
  if (!may_wait_for_mail) {
    auto lean = lean_job(data);
    if (!lean) return std::unexpected(lean.error());
    entry.may_concern_mail = true;
    entry.lean = true;
    entry.job = std::move(*lean);
    return entry;
  }
  auto job = stored_job(connection, data, *may_wait_for_mail);
  if (!job) return std::unexpected(job.error());
  // Unread, the mark is taken as set: the job is shown through every lookup.
  const bool may_concern_mail = mark.value_or(true);
  entry.may_concern_mail = may_concern_mail;
  if (!*job) return entry;
  if (!mark && !walked(**job)) {
    entry.unshown = true;
    entry.job = std::make_shared<const Job>(std::move(**job));
    return entry;
  }
  if (may_expire(**job)) {
    entry.shown_each_pass = true;
    entry.job = std::make_shared<const Job>(std::move(**job));
    return entry;
  }
  auto shown = show(connection, std::move(**job), may_concern_mail, 0);
  if (!shown) return std::unexpected(shown.error());
  if (*shown) entry.job = std::make_shared<const Job>(std::move(**shown));
  return entry;
}

template <class Row>
Place place_of(const Row& row) {
  return Place{std::get<4>(row), std::get<5>(row), std::get<6>(row), std::get<7>(row)};
}

// Every candidate through `use`, in the queue's order.
template <class Use>
Result<void> each_candidate(sqlite::Connection& connection, Use use) {
  auto statement = connection.prepare(all_candidates_sql());
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto columns = statement->get_row<std::string, bool, bool, std::string, std::int64_t, std::string, std::int64_t,
                                      std::int64_t>();
    if (!columns) return std::unexpected(columns.error());
    if (auto used = use(*columns); !used) return used;
  }
}


// The queue read whole, nothing kept.
Result<std::vector<Job>> read_queue(sqlite::Connection& connection, std::int64_t now_ms, bool* any_candidate) {
  std::vector<Job> ready;
  bool any = false;
  auto read = each_candidate(connection, [&](const Candidate& row) -> Result<void> {
    auto job = stored_job(connection, std::get<0>(row), std::get<2>(row));
    if (!job) return std::unexpected(job.error());
    any = true;
    if (!*job) return {};
    auto shown = show(connection, std::move(**job), std::get<1>(row), now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (*shown) ready.push_back(std::move(**shown));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (any_candidate != nullptr) *any_candidate = any;
  return ready;
}

// What a step of a whole read reads at most: candidates until their events
// (and the candidates themselves) reach this. Each event costs lookups of
// its mail, so that a job naming fifty costs about as much as fifty single
// ones. A step also ends after any candidate once another job waits.
constexpr std::size_t kFillStepWork = 512;
// A whole read begun again this often (other connections writing, changes
// that could not be placed) is done in one job.
constexpr int kFillRestarts = 3;

// The rows that may be candidates, from the status index and the replays'
// index alone: first those the walk reads (queued jobs and replays, the
// queued events last), then the ones waiting for their summary, which only
// the queue shows. The read of each leaves out the briefed ones.
constexpr const char* kQueuedRowidsSql = "SELECT rowid FROM jobs WHERE status='queued'";
constexpr const char* kQueuedEventRowidsSql =
    "SELECT rowid FROM jobs INDEXED BY jobs_queued_kind WHERE status='queued' AND job_kind='event'";
constexpr const char* kWaitingReplayRowidsSql =
    "SELECT rowid FROM jobs WHERE json_extract(data,'$.replay_of') IS NOT NULL AND +status='pending_summary'";
constexpr const char* kWaitingRowidsSql = "SELECT rowid FROM jobs WHERE status='pending_summary'";
std::string candidate_at_rowid_sql() {
  return memo_candidate_columns() + "rowid=?1 AND " + kCandidateWhere;
}
std::string lean_candidate_at_rowid_sql() { return lean_candidate_columns() + "rowid=?1 AND " + kCandidateWhere; }

Result<std::vector<std::int64_t>> rowids_of(sqlite::Connection& connection, const char* sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::int64_t> rowids;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rowids;
    auto rowid = statement->get<std::int64_t>(0);
    if (!rowid) return std::unexpected(rowid.error());
    rowids.push_back(*rowid);
  }
}

// Empties the memo and lists the candidates to read.
Result<void> begin_fill(sqlite::Connection& connection, ReadyQueueMemo& memo, std::int64_t version, int restarts) {
  memo.clear();
  // What changed before now is read by the fill itself.
  (void)memo.changes()->take(JobChangeLog::Reader::kReadyQueue);
  auto queued = rowids_of(connection, kQueuedRowidsSql);
  if (!queued) return std::unexpected(queued.error());
  auto events = rowids_of(connection, kQueuedEventRowidsSql);
  if (!events) return std::unexpected(events.error());
  auto replays = rowids_of(connection, kWaitingReplayRowidsSql);
  if (!replays) return std::unexpected(replays.error());
  auto waiting = rowids_of(connection, kWaitingRowidsSql);
  if (!waiting) return std::unexpected(waiting.error());
  const std::set<std::int64_t> event_rows(events->begin(), events->end());
  std::vector<std::int64_t> rowids;
  rowids.reserve(queued->size() + replays->size() + waiting->size());
  for (std::int64_t rowid : *queued) {
    if (!event_rows.contains(rowid)) rowids.push_back(rowid);
  }
  rowids.insert(rowids.end(), replays->begin(), replays->end());
  const std::size_t events_from = rowids.size();
  rowids.insert(rowids.end(), events->begin(), events->end());
  const std::size_t walked = rowids.size();
  const std::set<std::int64_t> listed(replays->begin(), replays->end());
  for (std::int64_t rowid : *waiting) {
    if (!listed.contains(rowid)) rowids.push_back(rowid);
  }
  memo.fill() = ReadyQueueMemo::Fill{std::move(rowids), events_from, walked, 0, version, restarts};
  return {};
}

// Whether a job read whole is shown by the walk as its lean entry said: at
// the same place, with the same of what the lean entry holds.
bool same_as_lean(const ReadyQueueMemo& memo, const std::string& id, const Place& place, const Entry& entry) {
  const auto* kept = memo.find(id);
  if (kept == nullptr || !kept->second.lean || kept->first != place || !entry.job || entry.lean ||
      entry.shown_each_pass) {
    return false;
  }
  return walked(*entry.job) && lean_copy(*entry.job) == *kept->second.job;
}

// The candidate at `rowid`, its stored text read in place: the statement
// stays on the row until it is reset. A whole read takes thousands, each
// parsed where SQLite holds it rather than copied first.
Result<std::optional<MemoCandidateView>> candidate_at(sqlite::Statement& statement, std::int64_t rowid) {
  statement.reset();
  if (auto bound = statement.bind_all(rowid); !bound) return std::unexpected(bound.error());
  auto stepped = statement.step();
  if (!stepped) return std::unexpected(stepped.error());
  if (!*stepped) return std::optional<MemoCandidateView>();
  auto row = statement.get_row<std::string_view, std::optional<bool>, std::optional<bool>, std::string, std::int64_t,
                               std::string, std::int64_t, std::int64_t>();
  if (!row) return std::unexpected(row.error());
  return std::optional<MemoCandidateView>(std::move(*row));
}

// Reads the next candidates of the fill, up to the `end`th (the last one
// without it), into the memo, until their work reaches `work` or another job
// waits (all of them without it); a row that is no candidate any more is
// left out (its change is marked, and read at the end). The walk's queued
// events are read lean where they may be; each lean one is listed again at
// the end, to be read whole.
Result<void> fill_step(sqlite::Connection& connection, ReadyQueueMemo& memo, std::optional<std::size_t> work,
                       std::optional<std::size_t> end) {
  ReadyQueueMemo::Fill& fill = *memo.fill();
  auto whole_read = connection.prepare_kept(candidate_at_rowid_sql());
  if (!whole_read) return std::unexpected(whole_read.error());
  auto lean_read = connection.prepare_kept(lean_candidate_at_rowid_sql());
  if (!lean_read) return std::unexpected(lean_read.error());
  std::size_t done = 0;
  while (fill.next < end.value_or(fill.rowids.size()) &&
         (!work || (done < *work && (done == 0 || !connection.others_waiting())))) {
    const std::int64_t rowid = fill.rowids[fill.next];
    const bool may_be_lean = fill.next >= fill.events_from && fill.next < fill.walked;
    sqlite::Statement& read = may_be_lean ? **lean_read : **whole_read;
    auto row = candidate_at(read, rowid);
    if (!row) return std::unexpected(row.error());
    ++fill.next;
    ++done;
    if (!*row) continue;
    auto entry = entry_of(connection, **row);
    read.reset();  // the row's text is not read again
    if (!entry) return std::unexpected(entry.error());
    if (entry->lean && !kept_lean(*entry->job)) {
      row = candidate_at(**whole_read, rowid);
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      entry = entry_of(connection, **row);
      (*whole_read)->reset();
      if (!entry) return std::unexpected(entry.error());
    }
    if (entry->lean) {
      fill.rowids.push_back(rowid);
    } else if (entry->job) {
      done += entry->job->event_ids.size();
    }
    const bool told = !same_as_lean(memo, std::get<3>(**row), place_of(**row), *entry);
    memo.put(std::get<3>(**row), place_of(**row), std::move(*entry), told);
  }
  return {};
}

Result<void> refresh(sqlite::Connection& connection, ReadyQueueMemo& memo, const std::set<std::string>& ids) {
  const std::string sql = one_candidate_sql();
  for (const std::string& id : ids) {
    auto row = connection.query_optional<MemoCandidate>(sql, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) {
      memo.forget(id);
      continue;
    }
    auto entry = entry_of(connection, **row);
    if (!entry) return std::unexpected(entry.error());
    memo.put(id, place_of(**row), std::move(*entry));
  }
  return {};
}

// How far the memo is up to date for its caller: not yet, for the walk
// without its queued events (see delivery_walk_step_body), or wholly.
enum class MemoRead { pending, without_events, done };

// Whether a source may let an urgent job through quiet hours, a backlog's
// hold included ("vip_bypass_quiet"); one whose record does not read may.
constexpr const char* kQuietBypassSql =
    "SELECT EXISTS(SELECT 1 FROM sources WHERE NOT json_valid(data) OR "
    "json_type(data,'$.config.vip_bypass_quiet')='true')";

// Whether a walk's call may be answered before the fill's queued events are
// read: the caller holds each of them while a backlog is pending, one is, no
// source may let one through, and more of them are left than a step reads.
Result<bool> answer_without_events(sqlite::Connection& connection, const ReadyQueueMemo::Fill& fill,
                                   bool events_held) {
  if (!events_held || fill.restarts >= kFillRestarts || fill.next >= fill.walked ||
      fill.walked - std::max(fill.next, fill.events_from) <= kFillStepWork) {
    return false;
  }
  auto pending = db::is_backlog_pending(connection);
  if (!pending || !*pending) return pending;
  auto bypass = connection.query_row<bool>(kQuietBypassSql);
  if (!bypass) return std::unexpected(bypass.error());
  return !*bypass;
}

// Brings the memo up to date with the rows for the walk (`walk`) or the
// queue. Only the jobs the triggers named since the last pass are read
// again, unless nothing is kept yet, another connection wrote, or a change
// could not be placed: then every candidate is, a few a call (all that the
// caller needs with `finish`), and the jobs changed meanwhile are read again
// once the caller's are read. The walk's are read first, its queued events
// last and lean where they may be (see Entry::lean); with `events_held`, a
// walk's call may be answered before those, each such call reading a step
// of them. After them, each call for the walk reads a step of the others,
// and then of the lean ones whole.
Result<MemoRead> update_memo_once(sqlite::Connection& connection, ReadyQueueMemo& memo, bool finish, bool walk,
                                  bool events_held) {
  auto version = connection.query_row<std::int64_t>("PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  if (!memo.fill()) {
    JobChangeLog::Marked marked = memo.changes()->take(JobChangeLog::Reader::kReadyQueue);
    if (!marked.all && memo.data_version() == *version) {
      if (auto refreshed = refresh(connection, memo, marked.ids); !refreshed) return std::unexpected(refreshed.error());
      return MemoRead::done;
    }
    if (auto begun = begin_fill(connection, memo, *version, 0); !begun) return std::unexpected(begun.error());
  } else if (memo.fill()->data_version != *version) {
    if (auto begun = begin_fill(connection, memo, *version, memo.fill()->restarts + 1); !begun) {
      return std::unexpected(begun.error());
    }
  }
  ReadyQueueMemo::Fill& fill = *memo.fill();
  const bool walk_read = walk && fill.next >= fill.walked;
  const bool whole = !walk_read && (finish || fill.restarts >= kFillRestarts);
  bool early = false;
  if (walk && !finish) {
    auto may = answer_without_events(connection, fill, events_held);
    if (!may) return std::unexpected(may.error());
    early = *may;
  }
  std::optional<std::size_t> end;
  if (walk && !walk_read) end = early && fill.next < fill.events_from ? fill.events_from : fill.walked;
  if (auto read = fill_step(connection, memo, whole ? std::nullopt : std::optional(kFillStepWork), end); !read) {
    return std::unexpected(read.error());
  }
  const std::size_t needed = !walk ? fill.rowids.size() : early ? fill.events_from : fill.walked;
  if (fill.next < needed) return MemoRead::pending;
  JobChangeLog::Marked marked = memo.changes()->take(JobChangeLog::Reader::kReadyQueue);
  if (marked.all) {
    if (auto begun = begin_fill(connection, memo, *version, fill.restarts + 1); !begun) {
      return std::unexpected(begun.error());
    }
    return MemoRead::pending;
  }
  if (auto refreshed = refresh(connection, memo, marked.ids); !refreshed) return std::unexpected(refreshed.error());
  if (walk && fill.next < fill.walked) return MemoRead::without_events;
  if (fill.next < fill.rowids.size()) return MemoRead::done;
  memo.fill().reset();
  memo.set_data_version(*version);
  return MemoRead::done;
}

Result<MemoRead> update_memo(sqlite::Connection& connection, ReadyQueueMemo& memo, bool finish, bool walk,
                             bool events_held = false) {
  for (;;) {
    auto updated = update_memo_once(connection, memo, finish, walk, events_held);
    if (!updated) {
      memo.clear();
      return updated;
    }
    if (*updated != MemoRead::pending || !finish) return *updated;
  }
}

// The queue from the memo, once it is up to date.
Result<std::vector<Job>> kept_queue(sqlite::Connection& connection, ReadyQueueMemo& memo, std::int64_t now_ms,
                                    bool* any_candidate) {
  std::vector<Job> ready;
  bool any = false;
  for (const auto& [place, entry] : memo.entries()) {
    any = true;
    if (!entry.job) continue;
    if (!entry.shown_each_pass && !entry.unshown) {
      ready.push_back(*entry.job);
      continue;
    }
    auto shown = show(connection, *entry.job, entry.may_concern_mail, now_ms);
    if (!shown) {
      memo.clear();
      return std::unexpected(shown.error());
    }
    if (*shown) ready.push_back(std::move(**shown));
  }
  if (any_candidate != nullptr) *any_candidate = any;
  return ready;
}

// Whether the memo can be kept by change on this connection.
bool memo_usable(sqlite::Connection& connection, ReadyQueueMemo& memo) {
  const std::shared_ptr<JobChangeLog>& log = memo.changes();
  if (log->connection() == connection.handle() || db_messages::report_job_changes(connection, log)) return true;
  memo.clear();
  return false;
}

// The walk's candidates read whole, nothing kept.
Result<WalkChanges> read_walk(sqlite::Connection& connection, std::int64_t now_ms) {
  WalkChanges out;
  out.whole = true;
  auto read = each_candidate(connection, [&](const Candidate& row) -> Result<void> {
    auto job = stored_job(connection, std::get<0>(row), std::get<2>(row));
    if (!job) return std::unexpected(job.error());
    if (!*job || !walked(**job)) return {};
    auto shown = show(connection, std::move(**job), std::get<1>(row), now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (*shown) out.jobs.push_back(WalkJob{place_of(row), std::make_shared<const Job>(std::move(**shown))});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

// A kept entry as the walk shows it now, the kept job itself unless it is
// shown anew at every pass; null when the walk leaves it out.
Result<std::shared_ptr<const Job>> walk_entry(sqlite::Connection& connection, const Entry& entry,
                                              std::int64_t now_ms) {
  if (!entry.job || !walked(*entry.job)) return nullptr;
  if (!entry.shown_each_pass) return entry.job;
  auto shown = show(connection, *entry.job, entry.may_concern_mail, now_ms);
  if (!shown) return std::unexpected(shown.error());
  if (!*shown) return nullptr;
  return std::make_shared<const Job>(std::move(**shown));
}

// The walk from the memo, once it is up to date.
Result<WalkChanges> kept_walk(sqlite::Connection& connection, ReadyQueueMemo& memo, std::int64_t now_ms,
                              std::optional<std::uint64_t> since) {
  WalkChanges out;
  out.cursor = memo.change_number();
  std::optional<std::vector<std::string>> changed;
  if (since) changed = memo.changed_since(*since);
  out.whole = !changed;
  const auto add = [&](const Place& place, const Entry& entry) -> Result<void> {
    auto shown = walk_entry(connection, entry, now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (*shown) {
      out.jobs.push_back(WalkJob{place, std::move(*shown), entry.lean});
    } else if (!out.whole) {
      out.gone.push_back(entry.id);
    }
    return {};
  };
  Result<void> added;
  if (out.whole) {
    out.jobs.reserve(memo.entries().size());
    for (const auto& [place, entry] : memo.entries()) {
      if (added = add(place, entry); !added) break;
    }
  } else {
    std::set<std::string> ids(changed->begin(), changed->end());
    ids.insert(memo.shown_each_pass().begin(), memo.shown_each_pass().end());
    for (const std::string& id : ids) {
      const auto* found = memo.find(id);
      if (found == nullptr) {
        out.gone.push_back(id);
        continue;
      }
      if (added = add(found->first, found->second); !added) break;
    }
  }
  if (!added) {
    memo.clear();
    return std::unexpected(added.error());
  }
  return out;
}

// One step of the queue: none while the memo's whole read goes on.
Result<std::optional<std::vector<Job>>> queued_jobs_step(sqlite::Connection& connection, std::int64_t now_ms,
                                                         bool* any_candidate, ReadyQueueMemo* memo, bool finish) {
  if (memo == nullptr || !memo_usable(connection, *memo)) return read_queue(connection, now_ms, any_candidate);
  auto updated = update_memo(connection, *memo, finish, false);
  if (!updated) return std::unexpected(updated.error());
  if (*updated == MemoRead::pending) return std::optional<std::vector<Job>>();
  return kept_queue(connection, *memo, now_ms, any_candidate);
}

}  // namespace

Result<std::vector<Job>> queued_jobs_body(sqlite::Connection& connection, std::int64_t now_ms, bool* any_candidate,
                                          ReadyQueueMemo* memo) {
  auto queue = queued_jobs_step(connection, now_ms, any_candidate, memo, true);
  if (!queue) return std::unexpected(queue.error());
  return std::move(**queue);
}

Result<std::optional<WalkChanges>> delivery_walk_step_body(sqlite::Connection& connection, std::int64_t now_ms,
                                                           ReadyQueueMemo* memo, std::optional<std::uint64_t> since,
                                                           bool finish, bool events_held) {
  if (memo == nullptr || !memo_usable(connection, *memo)) return read_walk(connection, now_ms);
  auto updated = update_memo(connection, *memo, finish, true, events_held);
  if (!updated) return std::unexpected(updated.error());
  if (*updated == MemoRead::pending) return std::optional<WalkChanges>();
  auto walk = kept_walk(connection, *memo, now_ms, since);
  if (!walk) return std::unexpected(walk.error());
  walk->without_events = *updated == MemoRead::without_events;
  return std::optional<WalkChanges>(std::move(*walk));
}

Result<WalkChanges> delivery_walk_changes_body(sqlite::Connection& connection, std::int64_t now_ms,
                                               ReadyQueueMemo* memo, std::optional<std::uint64_t> since) {
  auto walk = delivery_walk_step_body(connection, now_ms, memo, since, true);
  if (!walk) return std::unexpected(walk.error());
  return std::move(**walk);
}

Result<std::optional<Job>> delivery_walk_job_body(sqlite::Connection& connection, std::int64_t now_ms,
                                                  const std::string& id) {
  auto row = connection.query_optional<MemoCandidate>(one_candidate_sql(), id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Job>();
  auto entry = entry_of(connection, **row);
  if (!entry) return std::unexpected(entry.error());
  auto shown = walk_entry(connection, *entry, now_ms);
  if (!shown) return std::unexpected(shown.error());
  if (!*shown) return std::optional<Job>();
  return std::optional<Job>(**shown);
}

Result<std::optional<std::int64_t>> next_delivery_wake_body(sqlite::Connection& connection) {
  auto job = connection.query_row<std::optional<std::int64_t>>(
      "SELECT MIN(ready_at) FROM jobs WHERE status='queued' AND COALESCE(json_extract(data,'$.deleted'),0)=0 AND "
      "COALESCE(json_extract(data,'$.handled'),0)=0");
  if (!job) return std::unexpected(job.error());
  auto plan = next_reminder_wake_body(connection);
  if (!plan) return std::unexpected(plan.error());
  if (*job && *plan) return std::min(**job, **plan);
  return *job ? *job : *plan;
}

Result<std::optional<std::int64_t>> next_reminder_wake_body(sqlite::Connection& connection) {
  return connection.query_row<std::optional<std::int64_t>>(
      "SELECT MIN(CAST(json_extract(data,'$.next_at') AS INTEGER)) FROM reminder_plans WHERE "
      "json_extract(data,'$.next_at') IS NOT NULL AND COALESCE(json_extract(data,'$.paused'),0)=0 AND "
      "COALESCE(json_extract(data,'$.cancelled'),0)=0");
}

Result<std::optional<std::string>> last_spoken_job_id_body(sqlite::Connection& connection) {
  return connection.query_optional<std::string>(
      "SELECT id FROM jobs WHERE status='completed' AND COALESCE(json_extract(data,'$.deleted'),0)=0 AND "
      "json_extract(data,'$.replay_of') IS NULL AND length(trim(COALESCE(json_extract(data,'$.text'),'')))>0 ORDER "
      "BY COALESCE(json_extract(data,'$.updated_at'),created_at) DESC, id DESC LIMIT 1");
}

Result<std::vector<Job>> translation_jobs_body(sqlite::Connection& connection) {
  return query_jobs(connection, kTranslationJobsSql);
}

Result<std::vector<Job>> active_source_jobs_body(sqlite::Connection& connection) {
  return query_jobs(
      connection,
      "SELECT j.data FROM jobs j JOIN sources s ON s.id=j.source_id WHERE j.status IN "
      "('pending_summary','queued','synthesizing','playing','paused') AND COALESCE(json_extract(j.data,'$.deleted'),0)"
      "=0 AND COALESCE(json_extract(j.data,'$.archived'),0)=0 AND COALESCE(json_extract(j.data,'$.handled'),0)=0 AND "
      "COALESCE(json_extract(s.data,'$.enabled'),0)=1 AND (json_extract(j.data,'$.kind') NOT IN "
      "('event','webhook_batch') OR COALESCE(json_extract(s.data,'$.summary_enabled'),0)=1) AND "
      "(json_extract(j.data,'$.replay_of') IS NULL OR EXISTS(SELECT 1 FROM jobs original WHERE "
      "original.id=json_extract(j.data,'$.replay_of') AND COALESCE(json_extract(original.data,'$.deleted'),0)=0))");
}

boost::asio::awaitable<Result<std::vector<Job>>> queued_jobs(const Database& db) {
  // No candidate at all is an answer for any time, kept while no row
  // changed; a list of candidates depends on the time. A whole read of the
  // memo takes a job a step, so that the jobs sent meanwhile wait for one
  // step only.
  ReadyQueueMemo* memo = &db.ready_queue_memo();  // lives as long as any copy of the handle
  for (;;) {
    auto body = [memo](sqlite::Connection& connection) -> Result<Kept<std::optional<std::vector<Job>>>> {
      bool any_candidate = false;
      auto ready = queued_jobs_step(connection, connection.clock().now_ms(), &any_candidate, memo, false);
      if (!ready) return std::unexpected(ready.error());
      const bool done = ready->has_value();
      return Kept<std::optional<std::vector<Job>>>{std::move(*ready), done && !any_candidate};
    };
    auto ready = co_await db.call_kept("queued_jobs", 0, std::move(body));
    if (!ready) co_return std::unexpected(ready.error());
    if (*ready) co_return std::move(**ready);
  }
}

boost::asio::awaitable<Result<WalkChanges>> delivery_walk_changes(const Database& db,
                                                                  std::optional<std::uint64_t> since,
                                                                  bool events_held) {
  // Asked on every delivery pass. That nothing changed since a cursor is an
  // answer for any time, kept while no row changes, unless queued events are
  // still to be read. A whole read of the memo takes a job a step, as for
  // the queue. What the user hears next waits on it: other jobs done in
  // steps give way to its steps.
  ReadyQueueMemo* memo = &db.ready_queue_memo();  // lives as long as any copy of the handle
  const Database urgent = db.urgent();
  std::string subject;  // the cursor
  if (since) subject = std::to_string(*since);
  for (;;) {
    auto body = [memo, since,
                 events_held](sqlite::Connection& connection) -> Result<Kept<std::optional<WalkChanges>>> {
      auto changes =
          delivery_walk_step_body(connection, connection.clock().now_ms(), memo, since, false, events_held);
      if (!changes) return std::unexpected(changes.error());
      const bool unchanged = since && *changes && (*changes)->cursor == since && (*changes)->jobs.empty() &&
                             (*changes)->gone.empty() && !(*changes)->without_events;
      return Kept<std::optional<WalkChanges>>{std::move(*changes), unchanged};
    };
    auto changes = co_await urgent.call_kept("delivery_walk", subject, 0, std::move(body));
    if (!changes) co_return std::unexpected(changes.error());
    if (*changes) co_return std::move(**changes);
  }
}

boost::asio::awaitable<Result<std::optional<Job>>> delivery_walk_job(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) {
    return delivery_walk_job_body(connection, connection.clock().now_ms(), id);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::int64_t>>> next_delivery_wake(const Database& db) {
  auto body = [](sqlite::Connection& connection) -> Result<Kept<std::optional<std::int64_t>>> {
    auto wake = next_delivery_wake_body(connection);
    if (!wake) return std::unexpected(wake.error());
    return Kept<std::optional<std::int64_t>>{*wake};
  };
  co_return co_await db.call_kept("next_delivery_wake", 0, std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::int64_t>>> next_reminder_wake(const Database& db) {
  auto body = [](sqlite::Connection& connection) -> Result<Kept<std::optional<std::int64_t>>> {
    auto wake = next_reminder_wake_body(connection);
    if (!wake) return std::unexpected(wake.error());
    return Kept<std::optional<std::int64_t>>{*wake};
  };
  co_return co_await db.call_kept("next_reminder_wake", 0, std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::string>>> last_spoken_job_id(const Database& db) {
  co_return co_await db.call(&last_spoken_job_id_body);
}

boost::asio::awaitable<Result<std::vector<Job>>> translation_jobs(const Database& db) {
  auto body = [](sqlite::Connection& connection) -> Result<Kept<std::vector<Job>>> {
    auto jobs = translation_jobs_body(connection);
    if (!jobs) return std::unexpected(jobs.error());
    return Kept<std::vector<Job>>{std::move(*jobs)};
  };
  co_return co_await db.call_kept("translation_jobs", 0, std::move(body));
}

boost::asio::awaitable<Result<std::vector<Job>>> active_source_jobs(const Database& db) {
  co_return co_await db.call(&active_source_jobs_body);
}

}  // namespace vurn::storage::db_jobs

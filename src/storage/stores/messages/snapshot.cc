#include "storage/stores/messages/snapshot.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "storage/database/database.h"
#include "storage/database/discarded_result.h"
#include "storage/database/query_json_rows.h"
#include "storage/sqlite/engine.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/messages/count_changes.h"
#include "storage/stores/messages/list.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/playback/runs.h"

namespace vurn::storage::db_messages {

namespace json = domain::json;
using domain::model::EventRecord;
using domain::model::Job;

namespace {

constexpr const char* kVisibleJobsWhere =
    "COALESCE(json_extract(data,'$.deleted'),0)=0 AND json_extract(data,'$.replay_of') IS NULL AND NOT "
    "EXISTS(SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=jobs.id)";

std::string visible_jobs_sql(const char* tail) {
  return std::string("SELECT data FROM jobs WHERE ") + kVisibleJobsWhere + tail;
}

// The visible jobs that may count as active: not handled, not archived, in
// no finished state. Its terms are those of the partial index jobs_open,
// word for word, so that only the open jobs are read.
constexpr const char* kOpenJobsWhere =
    " AND COALESCE(json_extract(data,'$.handled'),0)=0 AND COALESCE(json_extract(data,'$.archived'),0)=0 AND "
    "json_extract(data,'$.status') NOT IN ('completed','cancelled','skipped','expired')";

std::int64_t clock_now(const sqlite::Connection& connection) {
  const std::int64_t now = connection.clock().now_ms();
  return now < 0 ? 0 : now;
}

// Before any expiry: a job's part keeps its expiry for JobTally::counts, so
// it does not depend on the time it was counted at.
constexpr std::int64_t kBeforeAnyExpiry = std::numeric_limits<std::int64_t>::min();

using Parts = std::vector<std::pair<std::string, std::optional<JobTally::Part>>>;

// Jobs a step of a whole count reads: a few milliseconds of the database
// thread, after which the jobs queued meanwhile run.
constexpr std::int64_t kWalkStep = 100;
// A whole count begun again this often (other connections writing, rolled
// back changes) is done in one job.
constexpr int kWalkRestarts = 3;
// The work a step of the count reads at most: a job is one, and one more
// for each event whose mail visibility it reads, so that a step of
// briefings, which list many events, holds the thread no longer than one of
// single-event jobs.
constexpr std::size_t kStepWork = 2048;

// The counters of the last whole count, kept across starts, so that the
// first counters after a start need not wait for a whole count.
constexpr std::string_view kKeptCountsKey = "job_counts_kept";

// "total active unspoken queued failed interrupted", as kept.
std::string kept_text(const JobCounts& counts) {
  std::string text;
  for (const std::uint64_t n : {counts.total, counts.active, counts.unspoken, counts.queued, counts.failed,
                                counts.interrupted}) {
    if (!text.empty()) text += ' ';
    text += std::to_string(n);
  }
  return text;
}

// The counts of a kept text; none when it is not one.
std::optional<JobCounts> kept_counts_of(std::string_view text) {
  std::uint64_t values[6];
  std::size_t at = 0;
  for (std::uint64_t& value : values) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end == at || end - at > 18) return std::nullopt;
    value = 0;
    for (std::size_t i = at; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    at = end + 1;
  }
  if (at != text.size() + 1) return std::nullopt;
  JobCounts counts;
  counts.total = values[0];
  counts.active = values[1];
  counts.unspoken = values[2];
  counts.queued = values[3];
  counts.failed = values[4];
  counts.interrupted = values[5];
  return counts;
}

// A visible job's stored text as the viewer sees it at `now_ms`; none when
// the viewer does not see it.
Result<std::optional<Job>> shown_job_of_text(sqlite::Connection& connection, const std::string& data,
                                             std::int64_t now_ms) {
  auto job = json::from_text<Job>(data);
  if (!job) return std::unexpected(job.error());
  return db_mail::apply_mail_visibility(connection, std::move(*job), now_ms);
}

// The part of a visible job's stored text; none when the viewer does not see
// it. Adds the work of its events to `work`.
Result<std::optional<JobTally::Part>> part_of_text(sqlite::Connection& connection, const std::string& data,
                                                   std::size_t& work) {
  auto job = json::from_text<Job>(data);
  if (!job) return std::unexpected(job.error());
  work += job->event_ids.size();
  auto shown = db_mail::apply_mail_visibility(connection, std::move(*job), kBeforeAnyExpiry);
  if (!shown) return std::unexpected(shown.error());
  if (!*shown) return std::optional<JobTally::Part>();
  return std::optional<JobTally::Part>(JobTally::part_of(**shown));
}

// Every visible job's part.
Result<Parts> all_parts(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT id,data FROM jobs WHERE " + std::string(kVisibleJobsWhere));
  if (!statement) return std::unexpected(statement.error());
  Parts parts;
  std::size_t work = 0;  // not bounded: the whole count is one job
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto read = statement->get_row<std::string, std::string>();
    if (!read) return std::unexpected(read.error());
    auto part = part_of_text(connection, std::get<1>(*read), work);
    if (!part) return std::unexpected(part.error());
    if (*part) parts.emplace_back(std::move(std::get<0>(*read)), *part);
  }
  return parts;
}

// The parts of the first of these jobs now, taken out of `ids`, until their
// work reaches `work` or, after the first, another job waits; none for one
// that is gone or not visible.
Result<Parts> parts_of(sqlite::Connection& connection, std::set<std::string>& ids, std::size_t work) {
  Parts parts;
  const std::string sql = "SELECT data FROM jobs WHERE id=?1 AND " + std::string(kVisibleJobsWhere);
  std::size_t done = 0;
  while (!ids.empty() && done < work && (done == 0 || !connection.others_waiting())) {
    std::string id = std::move(ids.extract(ids.begin()).value());
    ++done;
    auto data = connection.query_optional<std::string>(sql, id);
    if (!data) return std::unexpected(data.error());
    std::optional<JobTally::Part> part;
    if (*data) {
      auto read = part_of_text(connection, **data, done);
      if (!read) return std::unexpected(read.error());
      part = *read;
    }
    parts.emplace_back(std::move(id), part);
  }
  return parts;
}

void apply_parts(SnapshotCache::Tallied& t, const Parts& parts, bool whole, std::int64_t data_version) {
  if (whole) t.tally.clear();
  for (const auto& [id, part] : parts) {
    if (part) {
      t.tally.set(id, *part);
    } else {
      t.tally.remove(id);
    }
  }
  t.data_version = data_version;
}

// Reads the next kWalkStep jobs of the cache's walk (fewer once their work
// reaches kStepWork or another job waits), the visible ones into it; true
// when none is left.
Result<bool> walk_step(sqlite::Connection& connection, SnapshotCache& cache) {
  const std::int64_t after = cache.with_tally([](SnapshotCache::Tallied& t) { return t.walk->after_rowid; });
  // A step reads kWalkStep rows, shown or not: a long run of hidden ones
  // (briefed, deleted) costs one step no more than shown ones.
  auto kept = connection.prepare_kept("SELECT rowid,id,data,(" + std::string(kVisibleJobsWhere) +
                                      ") FROM jobs WHERE rowid>?1 ORDER BY rowid LIMIT ?2");
  if (!kept) return std::unexpected(kept.error());
  sqlite::Statement& statement = **kept;
  if (auto bound = statement.bind_all(after, kWalkStep); !bound) return std::unexpected(bound.error());
  std::vector<std::pair<std::string, JobTally::Part>> parts;
  std::int64_t last = after;
  std::int64_t rows = 0;
  std::size_t work = 0;
  bool ended = false;
  // The step also ends after any row once another job waits.
  while (rows == 0 || (work < kStepWork && !connection.others_waiting())) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) {
      ended = rows < kWalkStep;
      break;
    }
    auto read = statement.get_row<std::int64_t, std::string, std::string, bool>();
    if (!read) return std::unexpected(read.error());
    ++rows;
    ++work;
    last = std::get<0>(*read);
    if (!std::get<3>(*read)) continue;
    auto part = part_of_text(connection, std::get<2>(*read), work);
    if (!part) return std::unexpected(part.error());
    if (*part) parts.emplace_back(std::move(std::get<1>(*read)), **part);
  }
  cache.with_tally([&](SnapshotCache::Tallied& t) {
    t.walk->after_rowid = last;
    for (const auto& [id, part] : parts) t.walk->tally.set(id, part);
  });
  return ended;
}

// Keeps the counts of a whole count for the next start, when they changed;
// the rows it changed. A failed write costs the next start its early
// counters only.
std::int64_t keep_counts(sqlite::Connection& connection, SnapshotCache& cache, const JobCounts& counts) {
  const std::string text = kept_text(counts);
  if (cache.with_tally([&](SnapshotCache::Tallied& t) { return t.kept_counts == text; })) return 0;
  auto stored = db::read_meta(connection, kKeptCountsKey);
  if (stored && *stored == text) {
    cache.with_tally([&](SnapshotCache::Tallied& t) { t.kept_counts = text; });
    return 0;
  }
  const std::int64_t before = sqlite::total_changes(connection);
  auto written = db::write_meta(connection, kKeptCountsKey, text);
  discard_result("keep_job_counts", written);
  if (written) cache.with_tally([&](SnapshotCache::Tallied& t) { t.kept_counts = text; });
  return sqlite::total_changes(connection) - before;
}

void begin_walk(SnapshotCache::Tallied& t, std::int64_t data_version, int restarts) {
  t.walk = SnapshotCache::Tallied::Walk{0, data_version, {}, restarts};
}

// Brings the cache's tally up to date with the rows, one step at a time;
// true once it is. Only the jobs named since the last count are counted
// again, unless the connection's triggers are new, another connection wrote
// or a change could not be placed: then every job is, in steps of
// kWalkStep jobs, and the jobs changed while they were read are counted
// again at the end. Without the triggers every count is a whole recount.
// `whole` is set when a whole count ended.
Result<bool> update_tally(sqlite::Connection& connection, SnapshotCache& cache, std::int64_t data_version,
                          bool& whole) {
  const std::shared_ptr<JobChangeLog>& log = cache.changes();
  const bool reported = log->connection() == connection.handle() || report_job_changes(connection, log);
  const auto failed = [&](const Error& error) -> Result<bool> {
    cache.with_tally([](SnapshotCache::Tallied& t) { t.walk.reset(); });
    log->mark_all();
    return std::unexpected(error);
  };
  const auto whole_now = [&]() -> Result<bool> {
    (void)log->take(JobChangeLog::Reader::kCounts);
    auto parts = all_parts(connection);
    if (!parts) return failed(parts.error());
    cache.with_tally([&](SnapshotCache::Tallied& t) {
      t.walk.reset();
      apply_parts(t, *parts, true, data_version);
    });
    whole = true;
    return true;
  };
  // A step's work of the changes; true once none is left (the rest is
  // marked again, to be counted in the steps after it).
  const auto changed_since = [&](JobChangeLog::Marked marked) -> Result<bool> {
    if (!marked.hidden.empty()) {
      cache.with_tally([&](SnapshotCache::Tallied& t) {
        for (const std::string& id : marked.hidden) t.tally.remove(id);
      });
    }
    auto parts = parts_of(connection, marked.ids, kStepWork);
    if (!parts) return failed(parts.error());
    cache.with_tally([&](SnapshotCache::Tallied& t) { apply_parts(t, *parts, false, data_version); });
    if (marked.ids.empty()) return true;
    log->give_back(JobChangeLog::Reader::kCounts, std::move(marked.ids));
    return false;
  };
  if (!reported) return whole_now();

  JobChangeLog::Marked since;
  const int restarts = cache.with_tally([&](SnapshotCache::Tallied& t) {
    if (!t.walk) {
      since = log->take(JobChangeLog::Reader::kCounts);
      if (!since.all && t.data_version == data_version) return -1;
      begin_walk(t, data_version, 0);
      return 0;
    }
    if (t.walk->data_version != data_version) begin_walk(t, data_version, t.walk->restarts + 1);
    return t.walk->restarts;
  });
  if (restarts < 0) {
    // Many changes (a long build's members) are counted a step at a time.
    auto counted = changed_since(std::move(since));
    if (counted && *counted) {
      whole = cache.with_tally([](SnapshotCache::Tallied& t) { return std::exchange(t.keep_when_counted, false); });
    }
    return counted;
  }
  if (restarts >= kWalkRestarts) return whole_now();
  auto done = walk_step(connection, cache);
  if (!done) return failed(done.error());
  if (!*done) return false;
  JobChangeLog::Marked marked = log->take(JobChangeLog::Reader::kCounts);
  // The tally the walk replaces is freed after the cache's mutex is let go.
  JobTally replaced;
  const bool again = cache.with_tally([&](SnapshotCache::Tallied& t) {
    SnapshotCache::Tallied::Walk walk = std::move(*t.walk);
    t.walk.reset();
    if (marked.all) {
      begin_walk(t, data_version, walk.restarts + 1);
      return true;
    }
    replaced = std::exchange(t.tally, std::move(walk.tally));
    t.data_version = data_version;
    return false;
  });
  if (again) return false;
  auto counted = changed_since(std::move(marked));
  if (!counted) return counted;
  if (!*counted) {
    // Many changes made during the walk are counted in the steps after it,
    // and the counts are kept for the next start once they are.
    cache.with_tally([](SnapshotCache::Tallied& t) { t.keep_when_counted = true; });
    return false;
  }
  whole = true;
  return true;
}

}  // namespace

Result<std::optional<JobCounts>> job_snapshot_step(sqlite::Connection& connection, SnapshotCache& cache,
                                                   std::int64_t now_ms) {
  const std::int64_t total_changes = sqlite::total_changes(connection);
  auto version = connection.query_row<std::int64_t>("PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  // A rollback changes no count but marks every job.
  const bool walking = cache.with_tally([](SnapshotCache::Tallied& t) { return t.walk.has_value(); });
  if (!walking && !cache.changes()->any(JobChangeLog::Reader::kCounts)) {
    if (auto cached = cache.fresh(total_changes, *version, now_ms)) return std::move(*cached);
  }
  bool whole = false;
  auto updated = update_tally(connection, cache, *version, whole);
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return std::optional<JobCounts>();
  auto pending = connection.query_row<std::int64_t>("SELECT count(*) FROM agent_activity WHERE pending=1");
  if (!pending) return std::unexpected(pending.error());
  const std::uint64_t agent_pending = *pending < 0 ? 0 : static_cast<std::uint64_t>(*pending);
  const JobCounts counts =
      cache.with_tally([&](SnapshotCache::Tallied& t) { return t.tally.counts(now_ms, agent_pending); });
  // The kept counts change no job: they do not count as a change since.
  const std::int64_t own_changes = whole ? keep_counts(connection, cache, counts) : 0;
  cache.store(SnapshotCache::Entry{total_changes + own_changes, *version, counts});
  return counts;
}

namespace {

// Before the first whole count of this handle has ended: the counts the
// last whole count kept, with the agents' pending activity read now; none
// when none were kept.
Result<std::optional<JobCounts>> provisional_counts(sqlite::Connection& connection, SnapshotCache& cache) {
  // The first whole count has not ended while the changes made during its
  // walk are still to be counted (it keeps its counts once they are).
  const bool counted = cache.with_tally([](SnapshotCache::Tallied& t) {
    return t.data_version.has_value() && !(t.keep_when_counted && !t.kept_counts);
  });
  if (counted) return std::optional<JobCounts>();
  auto stored = db::read_meta(connection, kKeptCountsKey);
  if (!stored) return std::unexpected(stored.error());
  std::optional<JobCounts> counts = *stored ? kept_counts_of(**stored) : std::nullopt;
  if (!counts) return counts;
  auto pending = connection.query_row<std::int64_t>("SELECT count(*) FROM agent_activity WHERE pending=1");
  if (!pending) return std::unexpected(pending.error());
  counts->agent_pending = *pending < 0 ? 0 : static_cast<std::uint64_t>(*pending);
  cache.with_tally([](SnapshotCache::Tallied& t) { t.provisional_served = true; });
  return counts;
}

}  // namespace

Result<JobCounts> job_snapshot_body(sqlite::Connection& connection, SnapshotCache& cache, std::int64_t now_ms) {
  for (;;) {
    auto step = job_snapshot_step(connection, cache, now_ms);
    if (!step) return std::unexpected(step.error());
    if (*step) return std::move(**step);
  }
}

namespace {

// A whole count takes one job a step, so that the jobs sent meanwhile (a
// request's write) wait for one step only. With `early`, the first count of
// a run answers after its first step with the provisional counters.
Result<std::optional<JobCounts>> counting_step(sqlite::Connection& connection, SnapshotCache& cache, bool early) {
  const std::int64_t now = clock_now(connection);
  auto step = job_snapshot_step(connection, cache, now);
  if (!step || *step || !early) return step;
  return provisional_counts(connection, cache);
}

boost::asio::awaitable<Result<JobCounts>> counted_jobs(const Database& db, bool early) {
  SnapshotCache* cache = &db.snapshot_cache();  // lives as long as any copy of the handle
  for (;;) {
    auto body = [cache, early](sqlite::Connection& connection) { return counting_step(connection, *cache, early); };
    auto step = co_await db.call(std::move(body));
    if (!step) co_return std::unexpected(step.error());
    if (*step) co_return std::move(**step);
    early = false;
  }
}

}  // namespace

boost::asio::awaitable<Result<JobCounts>> job_snapshot(const Database& db) { return counted_jobs(db, true); }

Result<std::optional<JobCounts>> first_job_snapshot_step(sqlite::Connection& connection, SnapshotCache& cache) {
  return counting_step(connection, cache, true);
}

boost::asio::awaitable<Result<JobCounts>> job_snapshot_after_first_step(const Database& db) {
  return counted_jobs(db, false);
}

boost::asio::awaitable<Result<bool>> settle_job_counts(const Database& db) {
  auto counted = co_await counted_jobs(db, false);
  if (!counted) co_return std::unexpected(counted.error());
  co_return db.snapshot_cache().with_tally([](SnapshotCache::Tallied& t) {
    return std::exchange(t.provisional_served, false);
  });
}

std::string open_jobs_sql() { return visible_jobs_sql(kOpenJobsWhere); }

Result<bool> any_active_job_body(sqlite::Connection& connection, std::int64_t now_ms) {
  auto statement = connection.prepare(open_jobs_sql());
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto data = statement->get<std::string>(0);
    if (!data) return std::unexpected(data.error());
    auto shown = shown_job_of_text(connection, *data, now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (!*shown) continue;
    JobCounts counts;
    counts.add(**shown, now_ms);
    if (counts.active > 0) return true;
  }
}

boost::asio::awaitable<Result<bool>> any_active_job(const Database& db) {
  co_return co_await db.call(
      [](sqlite::Connection& connection) { return any_active_job_body(connection, clock_now(connection)); });
}

Result<std::vector<Job>> snapshot_visible_jobs_body(sqlite::Connection& connection, std::int64_t now_ms) {
  auto stored = query_json_rows(connection, visible_jobs_sql(" ORDER BY created_at DESC"),
                                [](std::string_view text) { return json::from_text<Job>(text); });
  if (!stored) return std::unexpected(stored.error());
  std::vector<Job> jobs;
  jobs.reserve(stored->size());
  for (Job& job : *stored) {
    auto shown = db_mail::apply_mail_visibility(connection, std::move(job), now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (!*shown) continue;
    auto history = db_playback::playback_history(connection, (*shown)->id);
    if (!history) return std::unexpected(history.error());
    (*shown)->playback_history = std::move(*history);
    jobs.push_back(std::move(**shown));
  }
  return jobs;
}

boost::asio::awaitable<Result<std::vector<Job>>> snapshot_visible_jobs(const Database& db) {
  co_return co_await db.call(
      [](sqlite::Connection& connection) { return snapshot_visible_jobs_body(connection, clock_now(connection)); });
}

Result<json::Array> snapshot_message_rows_body(sqlite::Connection& connection, const std::vector<std::string>& job_ids,
                                               std::int64_t now_ms) {
  json::Array rows;
  for (const std::string& id : job_ids) {
    auto job = db_jobs::load_job(connection, id);
    if (!job || job->deleted) continue;
    auto shown = db_mail::apply_mail_visibility(connection, std::move(*job), now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (!*shown) continue;
    auto mask = speech_holds_codes_back(connection, **shown);
    if (!mask) return std::unexpected(mask.error());
    auto row = job_message_row(std::move(**shown), std::nullopt, *mask);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

boost::asio::awaitable<Result<json::Array>> snapshot_message_rows(const Database& db,
                                                                  std::vector<std::string> job_ids) {
  auto body = [job_ids = std::move(job_ids)](sqlite::Connection& connection) {
    return snapshot_message_rows_body(connection, job_ids, clock_now(connection));
  };
  co_return co_await db.call(std::move(body));
}

Result<std::vector<EventRecord>> events_of_jobs_body(sqlite::Connection& connection,
                                                     const std::vector<std::string>& job_ids) {
  json::Array list;
  for (const std::string& id : job_ids) list.emplace_back(id);
  const std::string ids = json::to_text(json::Value(std::move(list)));
  return query_json_rows(
      connection,
      "SELECT data FROM events WHERE id IN (SELECT k.event_id FROM job_event_links k JOIN jobs j ON "
      "j.id=k.job_id WHERE k.job_id IN (SELECT value FROM json_each(?1)) AND "
      "COALESCE(json_extract(j.data,'$.deleted'),0)=0) ORDER BY created_at DESC,rowid",
      [](std::string_view text) { return json::from_text<EventRecord>(text); }, ids);
}

boost::asio::awaitable<Result<std::vector<EventRecord>>> events_of_jobs(const Database& db,
                                                                        std::vector<std::string> job_ids) {
  auto body = [job_ids = std::move(job_ids)](sqlite::Connection& connection) {
    return events_of_jobs_body(connection, job_ids);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_messages

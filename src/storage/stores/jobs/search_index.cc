#include "storage/stores/jobs/search_index.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "domain/text/white_space.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"

namespace vurn::storage::db_jobs {
namespace {

Result<bool> table_exists(sqlite::Connection& connection, std::string_view name) {
  return connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)",
                                    name);
}

using domain::model::Job;

struct GeneratedColumn {
  std::string_view name;
  const char* sql;
};

constexpr std::array<GeneratedColumn, 4> kGeneratedColumns{{
    {"is_deleted",
     "ALTER TABLE jobs ADD COLUMN is_deleted INTEGER GENERATED ALWAYS AS "
     "(COALESCE(json_extract(data,'$.deleted'),0)) VIRTUAL"},
    {"is_archived",
     "ALTER TABLE jobs ADD COLUMN is_archived INTEGER GENERATED ALWAYS AS "
     "(COALESCE(json_extract(data,'$.archived'),0)) VIRTUAL"},
    {"is_handled",
     "ALTER TABLE jobs ADD COLUMN is_handled INTEGER GENERATED ALWAYS AS "
     "(COALESCE(json_extract(data,'$.handled'),0)) VIRTUAL"},
    {"job_kind",
     "ALTER TABLE jobs ADD COLUMN job_kind TEXT GENERATED ALWAYS AS (COALESCE(json_extract(data,'$.kind'),'')) "
     "VIRTUAL"},
}};

constexpr const char* kJobIndexes =
    "CREATE INDEX IF NOT EXISTS jobs_visible_created ON jobs(is_deleted, is_archived, is_handled, created_at DESC, "
    "id DESC);"
    "CREATE INDEX IF NOT EXISTS jobs_kind_handled ON jobs(job_kind, is_deleted, is_handled, ready_at DESC);"
    // The message list's rows in its order without the deleted jobs and
    // replays that it never shows, so that its walk does not read them; the
    // briefings' originals it leaves out are looked up by the id the index
    // holds, their rows unread too.
    "CREATE INDEX IF NOT EXISTS jobs_listed ON jobs(created_at DESC, id DESC) WHERE "
    "COALESCE(json_extract(data,'$.deleted'),0)=0 AND json_extract(data,'$.replay_of') IS NULL;"
    // The translation worker's candidates, which it asks for after every
    // change: the few jobs with a translation to do, not a scan of them all.
    "CREATE INDEX IF NOT EXISTS jobs_translation_open ON jobs(created_at, id) WHERE "
    "COALESCE(json_extract(data,'$.content.translation_state'),'') IN ('pending','running','retry','failed');"
    // The last message heard, newest first, which every snapshot names (the
    // replay of the last heard message): read from its first entries.
    "CREATE INDEX IF NOT EXISTS jobs_completed_latest ON jobs(status, "
    "COALESCE(NULLIF(json_extract(data,'$.updated_at'),0),created_at) DESC, id DESC) WHERE "
    "COALESCE(json_extract(data,'$.deleted'),0)=0 AND json_extract(data,'$.replay_of') IS NULL;"
    // The jobs that may still be spoken, which every start looks through
    // for one before it marks a backlog.
    "CREATE INDEX IF NOT EXISTS jobs_open ON jobs(id) WHERE COALESCE(json_extract(data,'$.deleted'),0)=0 AND "
    "json_extract(data,'$.replay_of') IS NULL AND COALESCE(json_extract(data,'$.handled'),0)=0 AND "
    "COALESCE(json_extract(data,'$.archived'),0)=0 AND json_extract(data,'$.status') NOT IN "
    "('completed','cancelled','skipped','expired');"
    // The readings a stop interrupted, which every start looks for.
    "CREATE INDEX IF NOT EXISTS jobs_reading_pending ON jobs(id) WHERE "
    "json_extract(data,'$.content.reading.state')='pending';"
    // The summary worker's reads after every change: the jobs that wait for
    // their summary in its order with their ready time (a pass reads the
    // due ones only), its attempts in flight and its mail re-reads.
    "CREATE INDEX IF NOT EXISTS jobs_summary_waiting ON jobs(created_at, id, ready_at) WHERE "
    "status='pending_summary';"
    "CREATE INDEX IF NOT EXISTS jobs_summary_in_flight ON jobs(id) WHERE status='pending_summary' AND "
    "json_extract(data,'$.summary_retry.attempt_id') IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS jobs_mail_reloading ON jobs(id) WHERE status IN ('pending_summary','failed') AND "
    "json_extract(data,'$.summary_retry.mail_reload_id') IS NOT NULL;"
    // The ended jobs its sweep may change: by expiry, and those to re-arm.
    "CREATE INDEX IF NOT EXISTS jobs_ended_expiry ON jobs(json_extract(data,'$.expires_at')) WHERE status IN "
    "('failed','interrupted') AND json_extract(data,'$.expires_at') IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS jobs_summary_rearm ON jobs(id) WHERE status='failed' AND "
    "json_extract(data,'$.summary_retry.failure_kind')='invalid_response';"
    // The queued jobs by kind, so that the delivery walk's first read finds
    // the queued events (which a pending backlog holds) without reading them.
    "CREATE INDEX IF NOT EXISTS jobs_queued_kind ON jobs(job_kind) WHERE status='queued';"
    // The replays of a job, which its deletion and a new replay look up.
    "CREATE INDEX IF NOT EXISTS jobs_replays ON jobs(json_extract(data,'$.replay_of')) WHERE "
    "json_extract(data,'$.replay_of') IS NOT NULL;";

// Whether the job is an original that a briefing holds, which the message
// list never shows, so that the list's index leaves those rows out and its
// walk does not step over them. A save of the job writes it as its links
// say (see save_job), in the row it writes anyway: a link's original is
// saved as it joins, and the list still looks its links up. A link removed
// or moved clears it at once, by the triggers below, so that a marked job
// is always one that a briefing holds. A link's job must exist (its foreign
// key), and a job's id cannot change while it is linked.
constexpr const char* kInBriefingColumn = "ALTER TABLE jobs ADD COLUMN in_briefing INTEGER NOT NULL DEFAULT 0";

constexpr const char* kInBriefingObjectsPresent =
    "SELECT count(*)=2 FROM sqlite_master WHERE type='trigger' AND name IN ('jobs_in_briefing_left',"
    "'jobs_in_briefing_moved')";

constexpr const char* kInBriefingTriggers =
    "CREATE TRIGGER IF NOT EXISTS jobs_in_briefing_left AFTER DELETE ON briefing_members BEGIN "
    "UPDATE jobs SET in_briefing=0 WHERE id=OLD.original_job_id AND in_briefing<>0; END;"
    "CREATE TRIGGER IF NOT EXISTS jobs_in_briefing_moved AFTER UPDATE OF original_job_id ON briefing_members "
    "WHEN OLD.original_job_id IS NOT NEW.original_job_id BEGIN "
    "UPDATE jobs SET in_briefing=0 WHERE id=OLD.original_job_id AND in_briefing<>0; END;";

// Filled when the column or a trigger was missing: every job as its links say.
constexpr const char* kFillInBriefing =
    "UPDATE jobs SET in_briefing=(id IN (SELECT original_job_id FROM briefing_members)) WHERE "
    "in_briefing IS NOT (id IN (SELECT original_job_id FROM briefing_members))";

// The message list's rows: those of jobs_listed without the briefings'
// originals (see list_statement).
constexpr const char* kShownIndex =
    "CREATE INDEX IF NOT EXISTS jobs_listed_shown ON jobs(created_at DESC, id DESC) WHERE "
    "COALESCE(json_extract(data,'$.deleted'),0)=0 AND json_extract(data,'$.replay_of') IS NULL AND in_briefing=0";

// jobs_fts keeps its columns in its content table, jobs_fts_content(id,
// c0, c1), id being the fts rowid and c0 the job_id, which the full-text
// index does not hold: an index of that column finds a job's rows without
// reading the whole table. SQLite keeps it for every write, the full-text
// module's own included, and drops it with the table.
constexpr const char* kIndexTables =
    "CREATE VIRTUAL TABLE IF NOT EXISTS jobs_fts USING fts5(job_id UNINDEXED, content, tokenize='trigram');"
    "CREATE INDEX IF NOT EXISTS jobs_fts_content_job ON jobs_fts_content(c0);"
    "CREATE TABLE IF NOT EXISTS jobs_fts_indexed(job_id TEXT PRIMARY KEY,event_starts TEXT);";

// A table from before the event offsets gains their column: its rows keep
// none, and are searched by reading their events in order until rewritten.
constexpr const char* kEventStartsColumn = "ALTER TABLE jobs_fts_indexed ADD COLUMN event_starts TEXT";

// The jobs that may be visible without a jobs_fts_indexed row, so that a
// start reads these few instead of every job. The triggers keep it a
// superset for every writer, in the writer's own transaction: a job that
// becomes visible, or loses its indexed row while visible, goes in; a job
// that gets its indexed row comes out.
constexpr const char* kPendingObjectsPresent =
    "SELECT count(*)=6 FROM sqlite_master WHERE name IN ('jobs_fts_pending','jobs_fts_pending_job_insert',"
    "'jobs_fts_pending_job_update','jobs_fts_pending_unindexed','jobs_fts_pending_indexed',"
    "'jobs_fts_pending_renamed')";

constexpr const char* kPendingSchema =
    "CREATE TABLE IF NOT EXISTS jobs_fts_pending(job_id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS jobs_fts_pending_job_insert AFTER INSERT ON jobs WHEN NEW.is_deleted=0 BEGIN "
    "INSERT OR IGNORE INTO jobs_fts_pending(job_id) VALUES(NEW.id); END;"
    "CREATE TRIGGER IF NOT EXISTS jobs_fts_pending_job_update AFTER UPDATE OF id,data ON jobs WHEN NEW.is_deleted=0 "
    "AND (OLD.id IS NOT NEW.id OR OLD.is_deleted<>0) BEGIN "
    "INSERT OR IGNORE INTO jobs_fts_pending(job_id) VALUES(NEW.id); END;"
    "CREATE TRIGGER IF NOT EXISTS jobs_fts_pending_unindexed AFTER DELETE ON jobs_fts_indexed WHEN EXISTS(SELECT 1 "
    "FROM jobs WHERE id=OLD.job_id AND is_deleted=0) BEGIN "
    "INSERT OR IGNORE INTO jobs_fts_pending(job_id) VALUES(OLD.job_id); END;"
    "CREATE TRIGGER IF NOT EXISTS jobs_fts_pending_indexed AFTER INSERT ON jobs_fts_indexed BEGIN "
    "DELETE FROM jobs_fts_pending WHERE job_id=NEW.job_id; END;"
    "CREATE TRIGGER IF NOT EXISTS jobs_fts_pending_renamed AFTER UPDATE OF job_id ON jobs_fts_indexed BEGIN "
    "INSERT OR IGNORE INTO jobs_fts_pending(job_id) SELECT OLD.job_id WHERE EXISTS(SELECT 1 FROM jobs WHERE "
    "id=OLD.job_id AND is_deleted=0); DELETE FROM jobs_fts_pending WHERE job_id=NEW.job_id; END;";

// Filled once, when the table or a trigger was missing (a database from
// before them, or an index table dropped with its triggers).
constexpr const char* kFillPending =
    "INSERT OR IGNORE INTO jobs_fts_pending(job_id) SELECT j.id FROM jobs j WHERE j.is_deleted=0 AND NOT "
    "EXISTS(SELECT 1 FROM jobs_fts_indexed i WHERE i.job_id=j.id)";

// Rows of jobs gone, deleted or indexed since they went in.
constexpr const char* kPrunePending =
    "DELETE FROM jobs_fts_pending WHERE NOT EXISTS(SELECT 1 FROM jobs j WHERE j.id=jobs_fts_pending.job_id AND "
    "j.is_deleted=0) OR EXISTS(SELECT 1 FROM jobs_fts_indexed i WHERE i.job_id=jobs_fts_pending.job_id)";

// The jobs whose rows may have gone stale, so that a prune after expiry or
// removal reads these few instead of the whole index. The triggers keep it a
// superset for every writer: a job removed, renamed (its old id), marked
// or stored deleted, or indexed while not visible goes in; a prune empties
// it.
constexpr const char* kStaleObjectsPresent =
    "SELECT count(*)=5 FROM sqlite_master WHERE name IN ('jobs_fts_stale','jobs_fts_stale_job_delete',"
    "'jobs_fts_stale_job_update','jobs_fts_stale_job_insert','jobs_fts_stale_indexed')";

// Each trigger adds the id unless it is listed: written so rather than with
// OR IGNORE, which the statement that fires a trigger overrides with its own
// conflict policy.
#define VURN_STALE_ROW(id)                                                                              \
  "INSERT INTO jobs_fts_stale(job_id) SELECT " id " WHERE NOT EXISTS(SELECT 1 FROM jobs_fts_stale WHERE job_id=" \
  id "); END;"
constexpr const char* kStaleSchema =
    "CREATE TABLE IF NOT EXISTS jobs_fts_stale(job_id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS jobs_fts_stale_job_delete AFTER DELETE ON jobs BEGIN " VURN_STALE_ROW("OLD.id")
    "CREATE TRIGGER IF NOT EXISTS jobs_fts_stale_job_update AFTER UPDATE OF id,data ON jobs WHEN NEW.is_deleted<>0 "
    "OR OLD.id IS NOT NEW.id BEGIN " VURN_STALE_ROW("OLD.id")
    "CREATE TRIGGER IF NOT EXISTS jobs_fts_stale_job_insert AFTER INSERT ON jobs WHEN NEW.is_deleted<>0 BEGIN "
    VURN_STALE_ROW("NEW.id")
    "CREATE TRIGGER IF NOT EXISTS jobs_fts_stale_indexed AFTER INSERT ON jobs_fts_indexed WHEN NOT EXISTS(SELECT 1 "
    "FROM jobs WHERE id=NEW.job_id AND is_deleted=0) BEGIN " VURN_STALE_ROW("NEW.job_id");
#undef VURN_STALE_ROW

// Filled once, when the table or a trigger was missing: every job with rows
// that is gone or deleted now.
constexpr const char* kFillStale =
    "INSERT OR IGNORE INTO jobs_fts_stale(job_id) SELECT i.job_id FROM jobs_fts_indexed i WHERE NOT EXISTS(SELECT "
    "1 FROM jobs j WHERE j.id=i.job_id AND j.is_deleted=0);"
    "INSERT OR IGNORE INTO jobs_fts_stale(job_id) SELECT DISTINCT f.job_id FROM jobs_fts f WHERE NOT EXISTS(SELECT "
    "1 FROM jobs j WHERE j.id=f.job_id AND j.is_deleted=0);";

// The listed jobs whose rows are stale (gone or deleted; a job shown again
// keeps its rows). Only a listed job with rows is looked up, so that jobs
// that never had any (stored deleted) cost no read of their text.
constexpr const char* kStaleJobs =
    "SELECT s.job_id FROM jobs_fts_stale s WHERE (EXISTS(SELECT 1 FROM jobs_fts_content c WHERE c.c0=s.job_id) OR "
    "EXISTS(SELECT 1 FROM jobs_fts_indexed i WHERE i.job_id=s.job_id)) AND NOT EXISTS(SELECT 1 FROM jobs j WHERE "
    "j.id=s.job_id AND j.is_deleted=0)";

// The rows of the jobs in the JSON array ?1, each statement for them all.
constexpr std::array<const char*, 2> kDeleteListedRows{
    "DELETE FROM jobs_fts WHERE rowid IN (SELECT c.id FROM jobs_fts_content c WHERE c.c0 IN (SELECT value FROM "
    "json_each(?1)))",
    "DELETE FROM jobs_fts_indexed WHERE job_id IN (SELECT value FROM json_each(?1))",
};

// The visible jobs without an indexed row, read from the pending rows.
constexpr const char* kPendingJobs =
    "SELECT j.data FROM jobs_fts_pending p CROSS JOIN jobs j ON j.id=p.job_id WHERE j.is_deleted=0 AND NOT "
    "EXISTS(SELECT 1 FROM jobs_fts_indexed i WHERE i.job_id=j.id)";

Result<void> done(const Result<std::size_t>& ran) {
  if (!ran) return std::unexpected(ran.error());
  return {};
}

Result<std::set<std::string>> column_names(sqlite::Connection& connection) {
  auto names = sqlite::query_column_texts(connection, "PRAGMA table_xinfo(jobs)", 1);
  if (!names) return std::unexpected(names.error());
  return std::set<std::string>(names->begin(), names->end());
}

// Each stored text that reads as a job, handed to `index`; others are skipped.
template <class Index>
Result<void> index_texts(const std::vector<std::string>& texts, Index index) {
  for (const std::string& text : texts) {
    auto job = domain::json::from_text<Job>(text);
    if (!job) continue;
    if (auto ok = index(*job); !ok) return ok;
  }
  return {};
}

// The same rows as "DELETE FROM jobs_fts WHERE job_id=?1", found through
// the index of the content table's job column.
Result<void> delete_search_rows(sqlite::Connection& connection, const std::string& job_id) {
  auto kept = connection.prepare_kept("SELECT id FROM jobs_fts_content WHERE c0=?1");
  if (!kept) return std::unexpected(kept.error());
  sqlite::Statement& statement = **kept;
  if (auto bound = statement.bind_all(job_id); !bound) return bound;
  std::vector<std::int64_t> rowids;
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto rowid = statement.get<std::int64_t>(0);
    if (!rowid) return std::unexpected(rowid.error());
    rowids.push_back(*rowid);
  }
  for (std::int64_t rowid : rowids) {
    if (auto ok = done(connection.execute("DELETE FROM jobs_fts WHERE rowid=?1", rowid)); !ok) return ok;
  }
  return {};
}

// The pending rows with their triggers, filled when any was missing, then
// cleared of rows that no longer name a visible unindexed job.
Result<void> ensure_pending_rows(sqlite::Connection& connection) {
  auto present = connection.query_row<bool>(kPendingObjectsPresent);
  if (!present) return std::unexpected(present.error());
  if (!*present) {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    if (auto ok = connection.execute_batch(kPendingSchema); !ok) return ok;
    if (auto ok = done(connection.execute(kFillPending)); !ok) return ok;
    if (auto ok = transaction->commit(); !ok) return ok;
  }
  return done(connection.execute(kPrunePending));
}

// The in_briefing mark, its triggers and the index that reads it; only
// where the links' table is there (it comes with the layout that has it).
Result<void> ensure_in_briefing_mark(sqlite::Connection& connection, const std::set<std::string>& columns) {
  auto links = table_exists(connection, "briefing_members");
  if (!links) return std::unexpected(links.error());
  if (!*links) return {};
  auto present = connection.query_row<bool>(kInBriefingObjectsPresent);
  if (!present) return std::unexpected(present.error());
  if (!*present || !columns.contains("in_briefing")) {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    if (!columns.contains("in_briefing")) {
      if (auto ok = done(connection.execute(kInBriefingColumn)); !ok) return ok;
    }
    if (auto ok = connection.execute_batch(kInBriefingTriggers); !ok) return ok;
    if (auto ok = done(connection.execute(kFillInBriefing)); !ok) return ok;
    if (auto ok = transaction->commit(); !ok) return ok;
  }
  return connection.execute_batch(kShownIndex);
}

Result<void> ensure_stale_rows(sqlite::Connection& connection) {
  auto present = connection.query_row<bool>(kStaleObjectsPresent);
  if (!present) return std::unexpected(present.error());
  if (*present) return {};
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto ok = connection.execute_batch(kStaleSchema); !ok) return ok;
  if (auto ok = connection.execute_batch(kFillStale); !ok) return ok;
  return transaction->commit();
}

// The indexed jobs with many events, counted from their links, whose rows
// keep no event offsets.
constexpr const char* kUnmappedJobs =
    "SELECT j.data FROM (SELECT job_id FROM job_event_links GROUP BY job_id HAVING count(*)>=?1) k CROSS JOIN "
    "jobs_fts_indexed i ON i.job_id=k.job_id CROSS JOIN jobs j ON j.id=k.job_id WHERE i.event_starts IS NULL";

IndexedEventTexts search_text_with_starts(sqlite::Connection& connection, const Job& job);

// The offsets of a job indexed before they were kept, where the text they
// are taken from is the one its one row holds.
Result<void> map_indexed_job(sqlite::Connection& connection, const Job& job) {
  IndexedEventTexts indexed = search_text_with_starts(connection, job);
  if (indexed.event_starts.size() < kMappedEventCount) return {};
  auto stored = sqlite::query_texts(connection, "SELECT c1 FROM jobs_fts_content WHERE c0=?1", job.id);
  if (!stored) return std::unexpected(stored.error());
  if (stored->size() != 1 || stored->front() != indexed.text) return {};
  return done(connection.execute("UPDATE jobs_fts_indexed SET event_starts=?2 WHERE job_id=?1", job.id,
                                 domain::json::to_text(indexed.event_starts)));
}

// The column, added to a table from before it with the offsets of the jobs
// with many events (a briefing's hundreds of members), in one transaction.
Result<void> ensure_event_starts_column(sqlite::Connection& connection) {
  auto names = sqlite::query_column_texts(connection, "PRAGMA table_info(jobs_fts_indexed)", 1);
  if (!names) return std::unexpected(names.error());
  if (std::ranges::find(*names, "event_starts") != names->end()) return {};
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto ok = done(connection.execute(kEventStartsColumn)); !ok) return ok;
  auto links = table_exists(connection, "job_event_links");
  if (!links) return std::unexpected(links.error());
  if (*links) {
    auto texts = sqlite::query_texts(connection, kUnmappedJobs, static_cast<std::int64_t>(kMappedEventCount));
    if (!texts) return std::unexpected(texts.error());
    if (auto ok = index_texts(*texts, [&](const Job& job) { return map_indexed_job(connection, job); }); !ok) {
      return ok;
    }
  }
  return transaction->commit();
}

void append_piece(std::string& out, std::string_view piece) {
  piece = domain::text::trim_white_space(piece);
  if (piece.empty()) return;
  if (!out.empty()) out += '\n';
  out += piece;
}

}  // namespace

namespace {

IndexedEventTexts search_text_with_starts(sqlite::Connection& connection, const Job& job) {
  IndexedEventTexts out;
  append_piece(out.text, job.title);
  append_piece(out.text, job.text);
  append_piece(out.text, job.source_name);
  if (domain::text::trim_white_space(job.original_text) != domain::text::trim_white_space(job.text)) {
    append_piece(out.text, job.original_text);
  }
  if (job.event_ids.empty()) return out;
  out.event_starts.reserve(job.event_ids.size());
  auto kept = connection.prepare_kept("SELECT data FROM events WHERE id=?1");
  for (const std::string& id : job.event_ids) {
    out.event_starts.push_back(out.text.size());
    if (!kept) continue;
    sqlite::Statement& statement = **kept;
    statement.reset();
    if (!statement.bind_all(id)) continue;
    auto row = statement.step();
    if (!row || !*row) continue;
    auto text = statement.get<std::optional<std::string>>(0);
    if (!text || !*text) continue;
    auto event = domain::json::from_text<domain::model::EventRecord>(**text);
    if (!event) continue;
    append_piece(out.text, event->title);
    append_piece(out.text, event->body);
    append_piece(out.text, event->source);
  }
  return out;
}

}  // namespace

std::string job_search_text(sqlite::Connection& connection, const Job& job) {
  return search_text_with_starts(connection, job).text;
}

Result<void> index_job_text(sqlite::Connection& connection, const Job& job) {
  if (job.deleted) return {};
  const IndexedEventTexts indexed = search_text_with_starts(connection, job);
  if (auto ok = done(connection.execute("INSERT INTO jobs_fts(job_id, content) VALUES(?1, ?2)", job.id,
                                        indexed.text));
      !ok) {
    return ok;
  }
  std::optional<std::string> starts;
  if (indexed.event_starts.size() >= kMappedEventCount) starts = domain::json::to_text(indexed.event_starts);
  return done(connection.execute("INSERT OR REPLACE INTO jobs_fts_indexed(job_id,event_starts) VALUES(?1,?2)",
                                 job.id, starts));
}

namespace {

// The offsets read beside a job's one indexed text, when they fit it.
std::optional<IndexedEventTexts> fitting_event_texts(const Job& job, std::string text, std::string_view starts) {
  auto offsets = domain::json::from_text<std::vector<std::size_t>>(starts);
  if (!offsets || offsets->size() != job.event_ids.size()) return std::nullopt;
  if (!std::ranges::is_sorted(*offsets) || offsets->back() > text.size()) return std::nullopt;
  return IndexedEventTexts{std::move(text), std::move(*offsets)};
}

}  // namespace

Result<std::optional<IndexedEventTexts>> indexed_event_texts(sqlite::Connection& connection, const Job& job) {
  std::optional<IndexedEventTexts> none;
  if (job.event_ids.size() < kMappedEventCount) return none;
  // The job's rows through the index of the content table's job column; a
  // second row leaves the offsets unknown.
  auto kept = connection.prepare_kept(
      "SELECT m.c1,i.event_starts FROM jobs_fts_indexed i CROSS JOIN jobs_fts_content m ON m.c0=i.job_id WHERE "
      "i.job_id=?1 AND i.event_starts IS NOT NULL LIMIT 2");
  if (!kept) return std::unexpected(kept.error());
  sqlite::Statement& statement = **kept;
  if (auto bound = statement.bind_all(job.id); !bound) return std::unexpected(bound.error());
  std::optional<std::string> text;
  std::optional<std::string> starts;
  for (int rows = 0;; ++rows) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (rows > 0) return none;
    auto read_text = statement.get<std::string>(0);
    auto read_starts = statement.get<std::string>(1);
    if (!read_text || !read_starts) return none;
    text = std::move(*read_text);
    starts = std::move(*read_starts);
  }
  if (!text) return none;
  return fitting_event_texts(job, std::move(*text), *starts);
}

Result<std::optional<IndexedEventTexts>> indexed_event_texts(sqlite::Connection& connection, const Job& job,
                                                            std::string text) {
  std::optional<IndexedEventTexts> none;
  if (job.event_ids.size() < kMappedEventCount) return none;
  auto starts = connection.query_optional<std::optional<std::string>>(
      "SELECT event_starts FROM jobs_fts_indexed WHERE job_id=?1", job.id);
  if (!starts) return std::unexpected(starts.error());
  if (!*starts || !**starts) return none;
  return fitting_event_texts(job, std::move(text), ***starts);
}

Result<void> index_new_job(sqlite::Connection& connection, const Job& job) {
  auto exists = table_exists(connection, "jobs_fts");
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return {};
  return index_job_text(connection, job);
}

Result<void> reindex_job(sqlite::Connection& connection, const Job& job) {
  auto exists = table_exists(connection, "jobs_fts");
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return {};
  if (auto ok = delete_search_rows(connection, job.id); !ok) return ok;
  if (auto ok = done(connection.execute("DELETE FROM jobs_fts_indexed WHERE job_id=?1", job.id)); !ok) return ok;
  return index_job_text(connection, job);
}

Result<void> reindex_changed_job(sqlite::Connection& connection, const Job& stored, const Job& job) {
  const auto searched = [](const Job& j) {
    return std::tie(j.id, j.deleted, j.title, j.text, j.source_name, j.original_text, j.event_ids);
  };
  if (job.deleted || searched(stored) != searched(job)) return reindex_job(connection, job);
  // Unreadable without the index tables, where reindex_job does nothing.
  auto indexed = connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM jobs_fts_indexed WHERE job_id=?1)", job.id);
  if (indexed && *indexed) return {};
  return reindex_job(connection, job);
}

Result<std::optional<std::size_t>> prune_stale_search_rows(sqlite::Connection& connection) {
  auto present = connection.query_row<bool>(kStaleObjectsPresent);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::optional<std::size_t>();
  auto stale = sqlite::query_column_texts(connection, kStaleJobs, 0);
  if (!stale) return std::unexpected(stale.error());
  if (!stale->empty()) {
    const std::string listed = domain::json::to_text(*stale);
    for (const char* sql : kDeleteListedRows) {
      if (auto ok = done(connection.execute(sql, listed)); !ok) return std::unexpected(ok.error());
    }
  }
  if (auto ok = done(connection.execute("DELETE FROM jobs_fts_stale")); !ok) return std::unexpected(ok.error());
  return std::optional<std::size_t>(stale->size());
}

Result<void> forget_stale_search_rows(sqlite::Connection& connection) {
  auto present = connection.query_row<bool>(kStaleObjectsPresent);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  return done(connection.execute("DELETE FROM jobs_fts_stale"));
}

Result<void> ensure_job_search_index(sqlite::Connection& connection) {
  auto columns = column_names(connection);
  if (!columns) return std::unexpected(columns.error());
  const bool generated = columns->contains("created_at") && columns->contains("data");
  if (generated) {
    for (const GeneratedColumn& column : kGeneratedColumns) {
      if (columns->contains(std::string(column.name))) continue;
      if (auto ok = done(connection.execute(column.sql)); !ok) return ok;
    }
    if (auto ok = connection.execute_batch(kJobIndexes); !ok) return ok;
    // In their own order, so that the reminders page reads them without a sort.
    const std::string reminders =
        std::string("CREATE INDEX IF NOT EXISTS jobs_reminders_open ON jobs(job_kind, ready_at, id) WHERE ")
            .append(kOpenReminderCondition);
    if (auto ok = connection.execute_batch(reminders); !ok) return ok;
  }
  if (auto ok = connection.execute_batch(kIndexTables); !ok) return ok;
  if (auto ok = ensure_event_starts_column(connection); !ok) return ok;
  if (generated) {
    if (auto ok = ensure_pending_rows(connection); !ok) return ok;
    if (auto ok = ensure_stale_rows(connection); !ok) return ok;
    if (auto ok = ensure_in_briefing_mark(connection, *columns); !ok) return ok;
  }
  const char* unindexed = generated ? kPendingJobs
                                    : "SELECT j.data FROM jobs j LEFT JOIN jobs_fts_indexed i ON i.job_id=j.id WHERE "
                                      "COALESCE(json_extract(j.data,'$.deleted'),0)=0 AND i.job_id IS NULL";

  auto version = connection.query_optional<std::string>("SELECT value FROM meta WHERE key='fts5_index_version'");
  if (!version) return std::unexpected(version.error());
  if (*version && **version == kSearchIndexVersion) {
    auto texts = sqlite::query_texts(connection, unindexed);
    if (!texts) return std::unexpected(texts.error());
    return index_texts(*texts, [&](const Job& job) { return reindex_job(connection, job); });
  }
  if (auto ok = connection.execute_batch(
          "DELETE FROM jobs_fts; DELETE FROM jobs_fts_indexed;");
      !ok) {
    return ok;
  }
  auto texts =
      sqlite::query_texts(connection, "SELECT data FROM jobs WHERE COALESCE(json_extract(data,'$.deleted'),0)=0");
  if (!texts) return std::unexpected(texts.error());
  if (auto ok = index_texts(*texts, [&](const Job& job) { return index_job_text(connection, job); }); !ok) return ok;
  return done(connection.execute("INSERT OR REPLACE INTO meta(key,value) VALUES('fts5_index_version',?1)",
                                 kSearchIndexVersion));
}

}  // namespace vurn::storage::db_jobs

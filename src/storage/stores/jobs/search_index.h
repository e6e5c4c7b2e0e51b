#pragma once
// The full-text index of jobs: one trigram row in `jobs_fts` per job that is
// not deleted, with `jobs_fts_indexed` naming the jobs it holds. Plain
// functions on the database thread's connection; they join the caller's
// transaction and answer the text of the first failing statement.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_jobs {

// The format version of the searchable text; any other stored value rebuilds.
inline constexpr const char* kSearchIndexVersion = "2";

// The open reminder jobs: kind "reminder", neither deleted nor handled, not
// cancelled, skipped or expired. The jobs_reminders_open index holds exactly
// these rows, so a statement whose condition is this text reads only them.
inline constexpr std::string_view kOpenReminderCondition =
    "job_kind='reminder' AND is_deleted=0 AND is_handled=0 AND status NOT IN ('cancelled','skipped','expired')";

// Start-up step: the generated columns and indexes of `jobs`, the index
// tables, then a catch-up of unindexed jobs (version current) or a rebuild.
// The catch-up reads only the jobs named in jobs_fts_pending, which
// triggers keep for every writer.
// `job_id` is not indexed in jobs_fts, so a statement that asks for a job's
// rows by it reads the whole table; the fts rowids of a job's rows are read
// instead from jobs_fts_content(id, c0 the job_id) by c0, which this step
// indexes (jobs_fts_content_job).
[[nodiscard]] Result<void> ensure_job_search_index(sqlite::Connection& connection);

// Removes the rows of the jobs that went or were marked deleted since the
// last prune (jobs_fts_stale, which triggers keep for every writer) and
// empties that list; the number of jobs whose rows went, or nullopt without
// the list (a database the start-up step has not brought up to date), where
// only a scan of the whole index finds them.
[[nodiscard]] Result<std::optional<std::size_t>> prune_stale_search_rows(sqlite::Connection& connection);

// Empties the list of stale jobs, after a prune of the whole index.
[[nodiscard]] Result<void> forget_stale_search_rows(sqlite::Connection& connection);

// Replaces the job's rows; does nothing while the index tables are missing.
[[nodiscard]] Result<void> reindex_job(sqlite::Connection& connection, const domain::model::Job& job);

// As reindex_job for a job whose row was just written for the first time:
// it has no search rows to replace.
[[nodiscard]] Result<void> index_new_job(sqlite::Connection& connection, const domain::model::Job& job);
// As reindex_job for a change of `stored` (the row as it was, read in the
// same transaction): rows of an indexed job stay when none of the fields its
// searchable text is made of changed (event texts are not edited in place).
[[nodiscard]] Result<void> reindex_changed_job(sqlite::Connection& connection, const domain::model::Job& stored,
                                               const domain::model::Job& job);

// Adds the job's rows (none for a deleted job); the caller removed old ones.
[[nodiscard]] Result<void> index_job_text(sqlite::Connection& connection, const domain::model::Job& job);

// The job's texts and those of its events, trimmed, blank pieces left out,
// one line feed between pieces. Events that cannot be read add nothing.
std::string job_search_text(sqlite::Connection& connection, const domain::model::Job& job);

// A job with this many events or more keeps, beside its indexed row, where
// each event's pieces start in its text (jobs_fts_indexed.event_starts), so
// that a search tells which of its many events holds a word without reading
// them in order.
inline constexpr std::size_t kMappedEventCount = 8;

// The indexed text of a job and the byte offset at which each of its
// events' pieces start (one per event id, in order; an event that adds
// nothing starts where the next does), or none: fewer events than
// kMappedEventCount, not indexed, indexed by a build that kept no offsets,
// or more than one row.
struct IndexedEventTexts {
  std::string text;
  std::vector<std::size_t> event_starts;
};
[[nodiscard]] Result<std::optional<IndexedEventTexts>> indexed_event_texts(sqlite::Connection& connection,
                                                                           const domain::model::Job& job);
// The same for a job whose indexed text the caller read as the job's one
// row, in this transaction: only the offsets are read.
[[nodiscard]] Result<std::optional<IndexedEventTexts>> indexed_event_texts(sqlite::Connection& connection,
                                                                           const domain::model::Job& job,
                                                                           std::string text);

}  // namespace vurn::storage::db_jobs

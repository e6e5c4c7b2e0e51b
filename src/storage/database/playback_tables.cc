/*
 * Creates the playback history schema in one batch that can be run again.
 */
#include "storage/database/playback_tables.h"

namespace vurn::storage {

namespace {

// IF NOT EXISTS goes by name alone: a table already there keeps its columns, whatever this text
// says. The cascades from jobs act only while the connection enforces foreign keys.
constexpr const char* kPlaybackTables =
    "CREATE TABLE IF NOT EXISTS playback_runs(run_id TEXT PRIMARY KEY,job_id TEXT NOT NULL REFERENCES jobs(id) ON "
    "DELETE CASCADE,executor_id TEXT NOT NULL,text_key TEXT NOT NULL,requested_at INTEGER NOT NULL,completed_at "
    "INTEGER,finished_at INTEGER);"
    "CREATE INDEX IF NOT EXISTS playback_runs_owner ON playback_runs(job_id,completed_at);"
    "CREATE TABLE IF NOT EXISTS playback_baselines(job_id TEXT PRIMARY KEY REFERENCES jobs(id) ON DELETE "
    "CASCADE,earlier_unknown INTEGER NOT NULL);";

}  // namespace

Result<void> ensure_playback_tables(sqlite::Connection& connection) {
  return connection.execute_batch(kPlaybackTables);
}

}  // namespace vurn::storage

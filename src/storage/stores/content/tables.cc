/*
 * Creates the two cache tables in one batch. IF NOT EXISTS lets it run at each start, but leaves
 * the columns of an existing table as they are.
 */
#include "storage/stores/content/tables.h"

namespace vurn::storage::db_content {

namespace {

// SQLite applies these cascades only on connections with foreign keys enabled.
constexpr const char* kContentTables =
    "CREATE TABLE IF NOT EXISTS content_steps(job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,input_key "
    "TEXT NOT NULL,step TEXT NOT NULL,data TEXT NOT NULL,PRIMARY KEY(job_id,input_key,step));\n"
    "    CREATE TABLE IF NOT EXISTS speech_audio(job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,part_key "
    "TEXT NOT NULL,audio BLOB NOT NULL,PRIMARY KEY(job_id,part_key));";

}  // namespace

Result<void> ensure_content_tables(sqlite::Connection& connection) {
  return connection.execute_batch(kContentTables);
}

}  // namespace vurn::storage::db_content

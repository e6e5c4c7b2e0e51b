/*
 * Runs one batch whose order matters: the tables are created before the inserts that fill the
 * revision table from existing records.
 */
#include "storage/database/revision_tables.h"

namespace vurn::storage {

namespace {

// COALESCE matters because OR IGNORE would silently skip a NULL revision. A source at revision 7
// whose row already says 9 keeps 9.
constexpr const char* kRevisionTables =
    "CREATE TABLE IF NOT EXISTS configuration_revisions(kind TEXT NOT NULL,id TEXT NOT NULL,revision INTEGER NOT "
    "NULL,PRIMARY KEY(kind,id));"
    "CREATE TABLE IF NOT EXISTS configuration_fingerprints(kind TEXT NOT NULL,id TEXT NOT NULL,fingerprint TEXT NOT "
    "NULL,PRIMARY KEY(kind,id));"
    "INSERT OR IGNORE INTO configuration_revisions SELECT 'source',id,COALESCE(json_extract(data,'$.revision'),0) "
    "FROM sources;"
    "INSERT OR IGNORE INTO configuration_revisions SELECT 'automation_rule',id,"
    "COALESCE(json_extract(data,'$.revision'),0) FROM automations;";

}  // namespace

Result<void> ensure_revision_tables(sqlite::Connection& connection) {
  return connection.execute_batch(kRevisionTables);
}

}  // namespace vurn::storage

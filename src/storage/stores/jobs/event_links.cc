/*
 * Creates the table that links jobs to the events they name, the triggers that keep it current,
 * and an index of events by mail identity. On the run that first creates the table, it is also
 * filled from the jobs already stored. All of it happens in one transaction.
 */
#include "storage/stores/jobs/event_links.h"

#include "storage/sqlite/transaction.h"

namespace vurn::storage::db_jobs {
namespace {

// `event_id` has no declared type, so a value keeps the type json_each gives
// it and compares exactly as the JSON walk did. A row whose data is not JSON
// names no event, as it names none to a walk that skips it.
constexpr const char* kLinkTables =
    "CREATE TABLE IF NOT EXISTS job_event_links(job_id TEXT NOT NULL,position INTEGER NOT NULL,event_id NOT NULL,"
    "PRIMARY KEY(job_id,position)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS job_event_links_event ON job_event_links(event_id,job_id);"
    "CREATE INDEX IF NOT EXISTS events_mail_identity ON events((CASE WHEN json_valid(data) THEN "
    "json_extract(data,'$.mail_identity') END));"
    "CREATE TRIGGER IF NOT EXISTS job_event_links_insert AFTER INSERT ON jobs BEGIN "
    "INSERT INTO job_event_links(job_id,position,event_id) SELECT NEW.id,COALESCE(e.key,0),e.value FROM "
    "json_each(CASE WHEN json_valid(NEW.data) THEN NEW.data ELSE '{}' END,'$.event_ids') e WHERE e.value IS NOT NULL; "
    "END;"
    "CREATE TRIGGER IF NOT EXISTS job_event_links_update AFTER UPDATE OF id,data ON jobs WHEN OLD.id IS NOT NEW.id "
    "OR NOT json_valid(OLD.data) OR NOT json_valid(NEW.data) OR json_extract(OLD.data,'$.event_ids') IS NOT "
    "json_extract(NEW.data,'$.event_ids') BEGIN "
    "DELETE FROM job_event_links WHERE job_id=OLD.id; "
    "INSERT INTO job_event_links(job_id,position,event_id) SELECT NEW.id,COALESCE(e.key,0),e.value FROM "
    "json_each(CASE WHEN json_valid(NEW.data) THEN NEW.data ELSE '{}' END,'$.event_ids') e WHERE e.value IS NOT NULL; "
    "END;"
    "CREATE TRIGGER IF NOT EXISTS job_event_links_delete AFTER DELETE ON jobs BEGIN "
    "DELETE FROM job_event_links WHERE job_id=OLD.id; END;";

// Selects entries the same way as the insert trigger, so old and new jobs get equal rows; change
// both together. Null entries are dropped but positions are kept: ["a",null,"b"] gives positions 0
// and 2.
constexpr const char* kFillLinks =
    "INSERT INTO job_event_links(job_id,position,event_id) SELECT j.id,COALESCE(e.key,0),e.value FROM jobs j,"
    "json_each(CASE WHEN json_valid(j.data) THEN j.data ELSE '{}' END,'$.event_ids') e WHERE e.value IS NOT NULL";

}  // namespace

Result<void> ensure_job_event_links(sqlite::Connection& connection) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  // This has to be read before the tables are created, because afterwards the table exists in
  // either case.
  auto exists = connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='job_event_links')");
  if (!exists) return std::unexpected(exists.error());
  if (auto created = connection.execute_batch(kLinkTables); !created) return created;
  // An existing table already has its rows from the triggers, and filling it again would collide
  // with the primary key.
  if (!*exists) {
    if (auto filled = connection.execute(kFillLinks); !filled) return std::unexpected(filled.error());
  }
  // Table and rows commit together. If the table were committed without its rows, the next start
  // would find it and skip the fill, and older jobs would stay without links.
  return transaction->commit();
}

}  // namespace vurn::storage::db_jobs

/*
 * Steps SQLite's online backup until it is done or a step fails, and finishes the backup object on
 * every path after a successful start.
 */
#include "storage/sqlite/backup.h"

#include "storage/sqlite/connection.h"

#include <sqlite3.h>

#include <string>
#include <thread>

namespace vurn::storage::sqlite {

Result<void> backup(Connection& from, Connection& to, int pages_per_step, std::string_view from_schema,
                    std::string_view to_schema, std::chrono::milliseconds pause) {
  std::string source(from_schema);
  std::string target(to_schema);
  sqlite3_backup* job = sqlite3_backup_init(to.handle(), target.c_str(), from.handle(), source.c_str());
  if (!job) return fail(to.last_error(), kBackupInitCode);
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(job, pages_per_step);
    if (rc != SQLITE_OK) break;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  // The low byte of an extended code is its primary code: 517 (SQLITE_BUSY_SNAPSHOT) gives 5,
  // SQLITE_BUSY.
  int primary = rc & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    sqlite3_backup_finish(job);
    return fail(sqlite3_errstr(rc));
  }
  // Finishing records a failed step's error on the destination, so it comes before last_error().
  int finished = sqlite3_backup_finish(job);
  if (rc != SQLITE_DONE || finished != SQLITE_OK) return fail(to.last_error());
  return {};
}

}  // namespace vurn::storage::sqlite

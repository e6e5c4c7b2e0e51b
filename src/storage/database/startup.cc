#include "storage/database/startup.h"

#include "platform/files/owner_only_file.h"
#include "platform/log/discarded_result.h"
#include "storage/database/core_schema.h"
#include "storage/database/default_settings_seed.h"
#include "storage/database/log_flush.h"
#include "storage/database/schema_migration.h"
#include "storage/database/store_steps.h"
#include "storage/sqlite/mapped_pages.h"

namespace vurn::storage {

namespace {

// The replay fence counts changed rows with triggers whose bodies update
// `meta`. Some SQLite builds turn recursive triggers on by default, which
// would also count the rows a REPLACE removes; the count must not depend on
// the build, so the connection fixes SQLite's documented default. Cleared
// history must not stay readable in free pages, whatever the build's default
// for secure delete. Every commit reaches the disk before it returns, since
// the replay fence file must never be ahead of the database; the database
// thread relaxes this only where it flushes the log itself. Reads map the
// database file (up to 1 GiB, SQLite's limit permitting) instead of copying
// each page into the page cache: a long history's walks and searches read
// thousands of pages by random id, so a page the system has dropped is read
// alone (sqlite/mapped_pages.h). Writes still go through the file.
constexpr const char* kConnectionSettings =
    "PRAGMA recursive_triggers=OFF;PRAGMA secure_delete=ON;PRAGMA synchronous=FULL;"
    "PRAGMA mmap_size=1073741824;";

// SQLite's flag that refuses a symbolic link as the database file.
constexpr int kNoFollowFlag = 0x01000000;

// A new file is created owner-only, so that what SQLite creates beside it
// (which takes the main file's mode) is too; existing ones are corrected.
Result<void> restrict_database_files(const std::filesystem::path& path) {
  // A file already there (every start but the first) is corrected below.
  platform::discard_result("create_owner_only_file", platform::create_owner_only_file_if_absent(path));
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    auto name = path;
    name += suffix;
    if (auto ok = platform::restrict_file_to_owner(name); !ok) return ok;
  }
  return {};
}

}  // namespace

Result<sqlite::Connection> open_service_database(const StartupContext& context) {
  if (auto ok = restrict_database_files(context.path); !ok) return std::unexpected(ok.error());
  platform::discard_result("map_pages_on_demand", sqlite::map_pages_on_demand());
  auto connection = sqlite::Connection::open(context.path, sqlite::kServiceOpenFlags | kNoFollowFlag);
  if (!connection) return connection;
  if (context.clock) connection->set_clock(context.clock);
  if (auto ok = connection->set_busy_timeout(kBusyTimeout); !ok) return std::unexpected(ok.error());
  if (auto ok = connection->execute_batch(kConnectionSettings); !ok) return std::unexpected(ok.error());
  if (auto ok = prepare_database(*connection, context); !ok) return std::unexpected(ok.error());
  return connection;
}

Result<void> prepare_database(sqlite::Connection& connection, const StartupContext& context) {
  // A file of a newer layout is refused before the core schema's pragmas
  // could rewrite its header.
  if (auto ok = check_stored_version(connection); !ok) return ok;
  if (auto ok = run_core_schema(connection); !ok) return ok;
  if (auto ok = migrate_schema(connection, context); !ok) return ok;
  // The seed and the store steps commit statement by statement (about a
  // hundred on a new file); the log is synced once, after the last, before
  // anything else reads the database or a file says what it holds.
  LogFlush group(connection);
  if (auto ok = seed_default_settings(connection, context); !ok) return ok;
  if (auto ok = run_store_steps(connection); !ok) return ok;
  return group.flush();
}

}  // namespace vurn::storage

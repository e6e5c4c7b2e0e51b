/*
 * Compares the version text in `meta` with kSchemaVersion and carries an older database forward.
 * migrate_schema copies the file through a second connection before apply_migration begins its
 * transaction. The version row is the last update in that transaction, so the new number is
 * committed only together with the changes it stands for. usable_version gives the early check and
 * the migration the same refusals.
 */
#include "storage/database/schema_migration.h"

#include "domain/text/unsigned_decimal.h"
#include "domain/text/utf8.h"
#include "platform/files/owner_only_file.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/core_schema.h"
#include "storage/database/database.h"
#include "storage/database/playback_tables.h"
#include "storage/database/saved_settings_migration.h"
#include "storage/sqlite/backup.h"
#include "storage/sqlite/transaction.h"

namespace vurn::storage {

namespace {

constexpr int kBackupPagesPerStep = 100;

// Layouts before this one had no per-source summary switch for mail.
constexpr std::uint64_t kMailSummarySwitchVersion = 4;

// IF NOT EXISTS lets this run where the table is already there. UNIQUE on original_job_id keeps an
// original in one briefing at most. json_set replaces a sensitivity that a row already has, so
// every source, event and job ends as 'normal'.
constexpr const char* kVersionSixChanges =
    "CREATE TABLE IF NOT EXISTS briefing_members(briefing_job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE "
    "CASCADE,original_job_id TEXT NOT NULL UNIQUE REFERENCES jobs(id) ON DELETE CASCADE,episode_id TEXT NOT "
    "NULL,ordinal INTEGER NOT NULL,PRIMARY KEY(briefing_job_id,original_job_id));"
    "CREATE INDEX IF NOT EXISTS briefing_members_parent ON briefing_members(briefing_job_id,ordinal);"
    "UPDATE sources SET data=json_set(data,'$.sensitivity','normal');"
    "UPDATE events SET data=json_set(data,'$.sensitivity','normal');"
    "UPDATE jobs SET data=json_set(data,'$.sensitivity','normal');";

// json('true') stores the JSON boolean; a plain 'true' would be stored as a string. Overwrites the
// switch on every mail source, which is why apply_migration runs it only for versions that had no
// such switch.
constexpr const char* kEnableMailSummaries =
    "UPDATE sources SET data=json_set(data,'$.summary_enabled',json('true')) "
    "WHERE json_extract(data,'$.kind')='mail'";

// Jobs spoken before playback runs were recorded: their earlier plays are unknown.
constexpr const char* kPlaybackBaselines =
    "INSERT OR IGNORE INTO playback_baselines(job_id,earlier_unknown) SELECT id,1 FROM jobs "
    "WHERE json_extract(data,'$.status')='completed' AND COALESCE(json_extract(data,'$.deleted'),0)=0";

// The file is created owner-only before SQLite opens it, so the copied data is not exposed under
// default permissions even for a moment. A new UUID for each attempt keeps a retry from meeting
// the file that an earlier attempt left.
Result<void> back_up_before_migration(sqlite::Connection& connection, const std::filesystem::path& database) {
  auto uuid = platform::random_uuid_v4();
  if (!uuid) return fail("Secure random source unavailable");
  const auto path = migration_backup_path(database, *uuid);
  if (auto created = platform::create_owner_only_file(path); !created) return created;
  auto copy = sqlite::Connection::open(path, sqlite::kServiceOpenFlags);
  if (!copy) return std::unexpected(copy.error());
  return sqlite::backup(connection, *copy, kBackupPagesPerStep);
}

// No settings row is a success with nothing to do. Settings that cannot be parsed are an error,
// which ends the whole migration.
Result<void> migrate_saved_settings_row(sqlite::Connection& connection) {
  auto saved = load_saved_settings(connection);
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return {};
  auto migrated = migrate_saved_settings(**saved);
  if (!migrated) return std::unexpected(migrated.error());
  auto written = connection.execute("UPDATE meta SET value=?1 WHERE key='settings'", *migrated);
  if (!written) return std::unexpected(written.error());
  return {};
}

// An early return skips commit(), so the steps already done are undone with the transaction. Apart
// from the mail step, every step runs for any older version: a file at version 3 gets the mail
// step, one at 4 does not.
Result<void> apply_migration(sqlite::Connection& connection, std::uint64_t old_version) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto ok = connection.execute_batch(kVersionSixChanges); !ok) return ok;
  if (auto ok = migrate_saved_settings_row(connection); !ok) return ok;
  if (old_version < kMailSummarySwitchVersion) {
    if (auto ok = connection.execute(kEnableMailSummaries); !ok) return std::unexpected(ok.error());
  }
  // Has to come before the baselines, which are inserted into a playback table. OR IGNORE there
  // leaves a baseline that already exists as it is.
  if (auto ok = ensure_playback_tables(connection); !ok) return ok;
  if (auto ok = connection.execute(kPlaybackBaselines); !ok) return std::unexpected(ok.error());
  auto version = connection.execute("UPDATE meta SET value=?1 WHERE key='schema_version'",
                                    std::to_string(kSchemaVersion));
  if (!version) return std::unexpected(version.error());
  return transaction->commit();
}

}  // namespace

// The whole file name is kept, extension included: for "data/my.sqlite", target version N and uuid
// U the result is "data/my.sqlite.before-vN-U.sqlite".
std::filesystem::path migration_backup_path(const std::filesystem::path& database, std::string_view uuid) {
  std::string name = database.filename().string();
  if (name.empty() || !domain::text::is_valid_utf8(name)) name = kDatabaseFileName;
  name += ".before-v" + std::to_string(kSchemaVersion) + "-";
  name += uuid;
  name += ".sqlite";
  return database.parent_path() / name;
}

Result<std::optional<std::string>> load_saved_settings(sqlite::Connection& connection) {
  return connection.query_optional<std::string>("SELECT value FROM meta WHERE key='settings'");
}

namespace {

// The stored version, refused when newer than this build or unreadable.
Result<std::uint64_t> usable_version(std::string_view stored) {
  // Compared as numbers: as text, "10" would sort before "9".
  const auto version = domain::text::parse_unsigned_decimal(stored);
  if (!version) return fail("Invalid database schema version");
  if (*version > kSchemaVersion) return fail("This database was created by a newer VURN version");
  return *version;
}

}  // namespace

Result<void> check_stored_version(sqlite::Connection& connection) {
  // Asked first because selecting from a table that does not exist is an error in SQLite, and a
  // new file without `meta` has to pass.
  auto has_meta =
      connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='meta')");
  if (!has_meta) return std::unexpected(has_meta.error());
  if (!*has_meta) return {};
  auto stored = connection.query_optional<std::string>("SELECT value FROM meta WHERE key='schema_version'");
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return {};
  auto version = usable_version(**stored);
  if (!version) return std::unexpected(version.error());
  return {};
}

// prepare_database calls this after the core schema has run, so the version is read again here
// rather than taken over from check_stored_version.
Result<void> migrate_schema(sqlite::Connection& connection, const StartupContext& context) {
  auto stored = connection.query_row<std::string>("SELECT value FROM meta WHERE key='schema_version'");
  if (!stored) return std::unexpected(stored.error());
  const auto version = usable_version(*stored);
  if (!version) return std::unexpected(version.error());
  if (*version == kSchemaVersion) return {};
  // A file first created by this start holds no earlier data worth a copy.
  if (context.existing_file) {
    if (auto ok = back_up_before_migration(connection, context.path); !ok) return ok;
  }
  return apply_migration(connection, *version);
}

}  // namespace vurn::storage

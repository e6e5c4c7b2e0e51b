#pragma once
// Bringing a service database of an older layout to the current version:
// an online copy of the file beside it first, then every change in one
// transaction, so that a failure leaves the file as it was. Database thread
// only, before the first job.
//
//   if (auto ok = migrate_schema(connection, context); !ok) refuse(ok.error());

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "storage/database/startup.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

// Beside the database: its file name ("vurn.sqlite" when it has none or it
// is not UTF-8), ".before-v", the target version, "-", `uuid`, ".sqlite".
std::filesystem::path migration_backup_path(const std::filesystem::path& database, std::string_view uuid);

// The saved settings text, absent when there is no row; fails with the
// database's error text.
[[nodiscard]] Result<std::optional<std::string>> load_saved_settings(sqlite::Connection& connection);

// Before anything writes to the file: refuses a stored version that is newer
// or unreadable with the texts below. Reads only; a file without `meta` or
// without a version row passes.
[[nodiscard]] Result<void> check_stored_version(sqlite::Connection& connection);

// Reads the stored version: the current one is left alone, a newer or
// unreadable one is refused without a change ("This database was created
// by a newer VURN version", "Invalid database schema version"), an older
// one is migrated, after a backup (owner-only, never removed) when the file
// existed before this start. A failed migration is rolled back; the backup,
// whole or partial, stays.
[[nodiscard]] Result<void> migrate_schema(sqlite::Connection& connection, const StartupContext& context);

}  // namespace vurn::storage

#pragma once
// The recovery connection: a second, read-only connection to the data
// directory's "vurn.sqlite" that refuses symbolic links, used by the start-up
// checks before (or beside) the database thread and closed when they end.
// Opening it leaves the directory as it was: when there is no write-ahead
// log, the file is opened immutable, so that SQLite creates no "-wal" or
// "-shm" file beside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

// Read-only (0x1), no symbolic links (0x1000000).
inline constexpr int kRecoveryOpenFlags = 0x1000001;
// The schema versions the checks accept; older files are migrated later.
inline constexpr std::uint32_t kOldestCheckedSchema = 1;
inline constexpr std::uint32_t kNewestCheckedSchema = 6;

inline constexpr const char* kCannotOpenRecoveryText = "Cannot open recovery database";
inline constexpr const char* kIntegrityUncheckedText = "Database integrity check failed";
inline constexpr const char* kIntegrityFailedText = "Database integrity check failed; execution remains stopped";
inline constexpr const char* kReferencesUncheckedText = "Cannot inspect database references";
inline constexpr const char* kReferencesBrokenText = "Database references require repair; execution remains stopped";
inline constexpr const char* kSchemaRequiredText = "Supported VURN database schema is required";
inline constexpr const char* kSchemaUnsupportedText = "Unsupported database version; use forward repair";

// Validates the directory and the file as private recovery paths, then opens.
[[nodiscard]] Result<sqlite::Connection> open_recovery_database(const std::filesystem::path& data_dir);

// quick_check, foreign_key_check and the schema version range, in that order.
[[nodiscard]] Result<void> check_database_integrity(sqlite::Connection& connection);

// The text of the `schema_version` row; absent without one.
[[nodiscard]] Result<std::optional<std::string>> query_schema_version(sqlite::Connection& connection);

}  // namespace vurn::storage

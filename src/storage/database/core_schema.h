#pragma once
// The core layout of the service database: the connection pragmas, the
// seven core tables and the version row, run as one batch at every start,
// and the layout version this build writes.

#include <cstdint>
#include <string_view>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

inline constexpr std::uint64_t kSchemaVersion = 6;

// auto_vacuum comes first: it takes effect only on a file without tables.
// A file without a version row is at version 1. The statements create only
// what is missing.
inline constexpr std::string_view kCoreSchema =
    "PRAGMA auto_vacuum=INCREMENTAL;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA foreign_keys=ON;"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sources(id TEXT PRIMARY KEY,token_hash TEXT UNIQUE,data TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events(id TEXT PRIMARY KEY,source_id TEXT NOT NULL,created_at INTEGER NOT NULL,"
    "data TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS jobs(id TEXT PRIMARY KEY,source_id TEXT NOT NULL,status TEXT NOT NULL,"
    "created_at INTEGER NOT NULL,ready_at INTEGER NOT NULL,data TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS jobs_status_ready ON jobs(status,ready_at);"
    "CREATE INDEX IF NOT EXISTS jobs_created_id ON jobs(created_at DESC,id DESC);"
    "CREATE TABLE IF NOT EXISTS receipts(source_id TEXT NOT NULL,key TEXT NOT NULL,fingerprint TEXT NOT NULL,"
    "job_id TEXT NOT NULL,created_at INTEGER NOT NULL,PRIMARY KEY(source_id,key));"
    "CREATE TABLE IF NOT EXISTS automations(id TEXT PRIMARY KEY,data TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS automation_runs(id TEXT PRIMARY KEY,created_at INTEGER NOT NULL,data TEXT NOT NULL);"
    "INSERT OR IGNORE INTO meta(key,value) VALUES('schema_version','1');";

// Runs kCoreSchema. Setting auto_vacuum rewrites the file header even when
// the mode stays the same, so a file already in incremental mode skips that
// statement: a file this build must not change (a newer layout) stays
// byte-for-byte as it was. Fails with the database's error text.
[[nodiscard]] Result<void> run_core_schema(sqlite::Connection& connection);

}  // namespace vurn::storage

/*
 * Gives each test its own database: SetUp opens a connection on a new file, and create_test_tables
 * runs the fixed batch, then the stores' migration steps in list order. Tests derive from the
 * fixture and work through db(), exec and meta, which need the connection SetUp opened. A failed
 * ASSERT leaves just the function it stands in, so a test goes on after a failed exec.
 */
#pragma once
// A real SQLite file in a temporary directory holding the tables that the
// meta, revision, source and row-query tests touch, as the schema defines
// them, and those of the operation, automation dispatch, batch, mail ledger
// and reminder steps.

#include "storage/sqlite/connection.h"
#include "storage/stores/automation/dispatches.h"
#include "storage/stores/batches/schema.h"
#include "storage/stores/mail/ledger.h"
#include "storage/stores/operations/schema.h"
#include "storage/stores/reminders/tables.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vurn::storage::db_fixture {

// Every statement has IF NOT EXISTS, so the batch can run again on the same file. In speech_audio
// part_key may be NULL, and SQLite counts NULLs in this key as distinct: two rows ('j1', NULL)
// both go in, while a second ('j1', 'a') is refused.
inline constexpr const char* kTestTables = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY,value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sources(id TEXT PRIMARY KEY,token_hash TEXT UNIQUE,data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS events(id TEXT PRIMARY KEY,source_id TEXT NOT NULL,created_at INTEGER NOT NULL,data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS jobs(id TEXT PRIMARY KEY,source_id TEXT NOT NULL,status TEXT NOT NULL,created_at INTEGER NOT NULL,
                  ready_at INTEGER NOT NULL,data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS receipts(source_id TEXT NOT NULL,key TEXT NOT NULL,fingerprint TEXT NOT NULL,job_id TEXT NOT NULL,
                      created_at INTEGER NOT NULL,PRIMARY KEY(source_id,key));
CREATE TABLE IF NOT EXISTS configuration_revisions(kind TEXT NOT NULL,id TEXT NOT NULL,revision INTEGER NOT NULL,
                                     PRIMARY KEY(kind,id));
CREATE TABLE IF NOT EXISTS configuration_fingerprints(kind TEXT NOT NULL,id TEXT NOT NULL,fingerprint TEXT NOT NULL,
                                        PRIMARY KEY(kind,id));
CREATE TABLE IF NOT EXISTS mail_review_scope_delivery(scope_key TEXT PRIMARY KEY,job_id TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS playback_runs(run_id TEXT PRIMARY KEY,job_id TEXT NOT NULL,executor_id TEXT NOT NULL,
                           completed_at INTEGER);
CREATE TABLE IF NOT EXISTS speech_audio(job_id TEXT NOT NULL,part_key TEXT,audio BLOB NOT NULL,PRIMARY KEY(job_id,part_key));
)sql";

// The value of a result that must succeed (T{} after a reported failure).
template <class T>
T got(const Result<T>& result) {
  EXPECT_TRUE(result.has_value()) << (result ? std::string() : result.error().message());
  return result ? *result : T{};
}

inline void create_test_tables(sqlite::Connection& connection) {
  auto created = connection.execute_batch(kTestTables);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  // The braced list deduces a single pointer type, so a step added here must have the same
  // signature as the others.
  for (auto step : {&db_operations::migrate_control_operations, &db_automation::migrate_automation_dispatches,
                    &db_external_batches::migrate_external_batches, &db_mail::migrate_mail_ledger,
                    &db_reminders::ensure_reminder_tables}) {
    auto migrated = step(connection);
    ASSERT_TRUE(migrated.has_value()) << migrated.error().message();
  }
}

class DbTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(dir_.path() / "vurn.sqlite");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db_.emplace(std::move(*opened));
    // A failed ASSERT in the helper returns only from the helper, but gtest still skips the test
    // body after a fatal failure during SetUp.
    create_test_tables(*db_);
  }

  sqlite::Connection& db() { return *db_; }
  void exec(const std::string& sql) {
    auto done = db_->execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  std::optional<std::string> meta(const std::string& key) {
    auto value = db_->query_optional<std::string>("SELECT value FROM meta WHERE key=?1", key);
    EXPECT_TRUE(value.has_value());
    // No row and a failed query both give nullopt; only the failed query also fails the test, by
    // the EXPECT above.
    return value ? *value : std::nullopt;
  }

  // Declared before db_, so the connection is destroyed before its directory is removed.
  vurn::testing::TempDir dir_;
  std::optional<sqlite::Connection> db_;
};

}  // namespace vurn::storage::db_fixture

#include "storage/database/recovery/ledger.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/config/sha256_hex.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::recovery {
namespace {

using sqlite::Connection;

Connection memory_database(const std::string& schema) {
  auto c = Connection::open(":memory:");
  EXPECT_TRUE(c);
  auto made = c->execute_batch(schema);
  EXPECT_TRUE(made) << (made ? "" : made.error().message());
  return std::move(*c);
}

constexpr const char* kTwoTables =
    "CREATE TABLE sms_claims(key TEXT PRIMARY KEY,state TEXT,created_at INTEGER);"
    "INSERT INTO sms_claims VALUES('a','claimed',5),('b',NULL,-1);"
    "CREATE TABLE meta(key TEXT PRIMARY KEY,value);"
    "INSERT INTO meta VALUES('schema_version','6'),('notification_cursor',2.5),('mail_cursor:x',x'00ff');";

std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

TEST(RecoveryLedgerTest, RowsAreDigestedByTypeAndMissingTablesLeftOut) {
  Connection c = memory_database(kTwoTables);
  auto ledger = read_recovery_ledger(c);
  ASSERT_TRUE(ledger) << ledger.error().message();
  ASSERT_EQ(ledger->size(), 2u) << "only the tables that exist";
  const auto& claims = ledger->at("sms_claims");
  EXPECT_EQ(claims.at("a"), sha256_hex(std::string("\3") + le64(7) + "claimed" + "\1" + le64(5)));
  EXPECT_EQ(claims.at("b"), sha256_hex(std::string("\0", 1) + "\1" + le64(~std::uint64_t{0})));
  const auto& meta = ledger->at("meta");
  EXPECT_EQ(meta.size(), 2u) << "schema_version is not a ledger key";
  EXPECT_EQ(meta.at("notification_cursor"), sha256_hex("\2" + le64(0x4004000000000000ull)));
  EXPECT_EQ(meta.at("mail_cursor:x"), sha256_hex("\3" + le64(2) + std::string("\0\xff", 2)));

  auto again = read_recovery_ledger(c);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *ledger);
  ASSERT_TRUE(c.execute_batch("UPDATE sms_claims SET created_at=6 WHERE key='a';"));
  auto changed = read_recovery_ledger(c);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->at("sms_claims").at("a"), claims.at("a"));
  EXPECT_EQ(changed->at("sms_claims").at("b"), claims.at("b"));
  EXPECT_EQ(changed->at("meta"), meta);
}

TEST(RecoveryLedgerTest, ShapesItCannotReadAreRefused) {
  struct Case {
    const char* schema;
    const char* error;
  };
  const Case cases[] = {
      {"CREATE TABLE playback_runs(run_id TEXT,job_id TEXT,text_key TEXT,requested_at INTEGER,completed_at "
       "INTEGER,finished_at INTEGER);",
       kLedgerSchemaText},
      {"CREATE TABLE sms_claims(key,state,created_at); INSERT INTO sms_claims VALUES(1,'x',2);",
       kInvalidLedgerIdentityText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    Connection db = memory_database(c.schema);
    auto ledger = read_recovery_ledger(db);
    ASSERT_FALSE(ledger);
    EXPECT_EQ(ledger.error().message(), c.error);
  }
}

TEST(RecoveryLedgerTest, ALaterLedgerMustKeepEveryEarlierRow) {
  const RecoveryLedger before{{"receipts", {{"s:a", "1"}, {"s:b", "2"}}}, {"meta", {{"notification_cursor", "3"}}}};
  RecoveryLedger more = before;
  more["receipts"]["s:c"] = "4";
  more["sms_claims"]["k"] = "5";
  RecoveryLedger changed = before;
  changed["receipts"]["s:b"] = "x";
  const RecoveryLedger none;
  RecoveryLedger lost = before;
  lost.erase("meta");
  struct Case {
    const char* what;
    const RecoveryLedger& earlier;
    const RecoveryLedger& later;
    Result<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"the same", before, before, 3u},
      {"rows and tables added", before, more, 3u},
      {"nothing before", none, changed, 0u},
      {"one digest changed", before, changed, fail(kLedgerConservationText)},
      {"a table lost", before, lost, fail(kLedgerConservationText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_recovery_ledger(c.earlier, c.later), c.expected);
  }
}

}  // namespace
}  // namespace vurn::storage::recovery

/*
 * Checks the row queries against a small set of seeded rows. The fixture inserts them once its
 * base class has set up, and the tests then query through db(). Three outcomes are kept apart: a
 * value, an empty optional where there is nothing to answer, and an error for a value of the wrong
 * type or range or for a failing statement.
 */
#include "storage/database/row_queries.h"

#include "support/db_tables_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vurn::storage::db {
namespace {

class RowQueriesTest : public db_fixture::DbTablesTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the inserts below need its connection and tables.
    DbTablesTest::SetUp();
    exec(R"sql(
      INSERT INTO sources(id,data) VALUES('s1','{"id":"s1"}');
      INSERT INTO events VALUES('e1','s1',0,'{"id":"e1"}'),('e2','gone',0,'{"id":"e2"}'),('e3','s1',0,x'07');
      INSERT INTO mail_review_scope_delivery VALUES('scope','job-9');
      INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('k1','me@example.com','INBOX',4294967295,12),
        ('neg','a','INBOX',-1,1),('big','a','INBOX',1,4294967296);
      INSERT INTO reminder_plans VALUES
        ('p1','s1','{"cancelled":false,"next_at":100}'),
        ('p2','s1','{"cancelled":true,"next_at":100}'),
        ('p3','s1','{"cancelled":false,"next_at":null}'),
        ('p4','s2','{"cancelled":false,"next_at":5}');
      INSERT INTO playback_runs VALUES('r1','j','x',500),('r2','j','x',NULL);
      INSERT INTO receipts VALUES('s1','key','fp','j',0);
    )sql");
  }
};

TEST_F(RowQueriesTest, TextReadsAnswerTheValueOrNoRow) {
  EXPECT_EQ(db_fixture::got(select_source_data(db(), "s1")), std::optional<std::string>(R"({"id":"s1"})"));
  EXPECT_EQ(db_fixture::got(select_source_data(db(), "s9")), std::optional<std::string>());
  EXPECT_EQ(db_fixture::got(select_scope_delivery_job(db(), "scope")), std::optional<std::string>("job-9"));
  EXPECT_EQ(db_fixture::got(select_event_data(db(), "e1")), std::optional<std::string>(R"({"id":"e1"})"));
  EXPECT_EQ(db_fixture::got(select_event_source_data(db(), "e1")), std::optional<std::string>(R"({"id":"s1"})"));
  EXPECT_EQ(db_fixture::got(select_event_source_data(db(), "e2")), std::optional<std::string>());  // its source is gone
  EXPECT_EQ(db_fixture::got(select_event_source_data(db(), "e9")), std::optional<std::string>());
  EXPECT_FALSE(select_event_data(db(), "e3"));  // a blob is not text
}

TEST_F(RowQueriesTest, UnsignedReadsRefuseValuesOutOfRange) {
  // 4294967295 is the largest 32-bit unsigned value and must still be read whole. One more,
  // 4294967296 in row 'big', and -1 in row 'neg' give an error, not a wrapped number.
  EXPECT_EQ(db_fixture::got(select_mail_ledger_identity(db(), "k1")),
            std::optional<MailLedgerIdentity>(MailLedgerIdentity{"me@example.com", 4294967295u, 12u}));
  EXPECT_EQ(db_fixture::got(select_mail_ledger_identity(db(), "none")), std::optional<MailLedgerIdentity>());
  EXPECT_FALSE(select_mail_ledger_identity(db(), "neg"));
  EXPECT_FALSE(select_mail_ledger_identity(db(), "big"));
}

TEST_F(RowQueriesTest, CountsAndExistenceAlwaysAnswer) {
  // Of the four seeded plans p1 alone counts: p2 is cancelled, p3 has a null next_at and p4
  // belongs to s2.
  EXPECT_EQ(count_active_reminder_plans(db(), "s1"), 1u);
  EXPECT_EQ(count_active_reminder_plans(db(), "nobody"), 0u);
  EXPECT_EQ(receipt_exists(db(), "s1", "key"), true);
  EXPECT_EQ(receipt_exists(db(), "s1", "other"), false);
  EXPECT_EQ(speech_audio_total_bytes(db()), 0);
  exec("INSERT INTO speech_audio VALUES('j','a',x'0102'),('j','b',x'030405')");
  // Blobs of two and three bytes add up to 5.
  EXPECT_EQ(speech_audio_total_bytes(db()), 5);
  EXPECT_TRUE(query_auto_vacuum(db()));
}

TEST_F(RowQueriesTest, PlaybackCompletionOnlyForACompletedRunOfThatExecutor) {
  EXPECT_EQ(db_fixture::got(select_playback_run_completion(db(), "r1", "x")), std::optional<std::int64_t>(500));
  EXPECT_EQ(db_fixture::got(select_playback_run_completion(db(), "r1", "y")), std::optional<std::int64_t>());
  // Row r2 exists for executor x, but its NULL completion reads the same as no row.
  EXPECT_EQ(db_fixture::got(select_playback_run_completion(db(), "r2", "x")), std::optional<std::int64_t>());
}

TEST_F(RowQueriesTest, MissingTableIsTheDatabaseError) {
  exec("DROP TABLE receipts");
  // EXPECT_FALSE asks whether the result holds a value, so this demands an error; a plain answer
  // of false, as for the key 'other', would not pass.
  EXPECT_FALSE(receipt_exists(db(), "s1", "key"));
}

}  // namespace
}  // namespace vurn::storage::db

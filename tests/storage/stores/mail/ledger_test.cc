/*
 * Checks the mail ledger by planting rows with raw SQL, calling the storage function under test
 * and reading the tables back as text. The tests share the connection their fixture provides, and
 * the rows they compare come back as multisets, so the order in which SQLite returns them does not
 * matter. Two of them cover the upgrade of an old table and the view that chooses an analysis by
 * run language. The others cover the binding of a notification to a mail and the query plans of
 * the statements that run at start.
 */
#include "storage/stores/mail/ledger.h"

#include "storage/stores/mail/analysis_recovery.h"
#include "storage/stores/mail/visibility.h"

#include "support/service_connection_fixture.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_mail {
namespace {

class LedgerTest : public db_fixture::ServiceConnectionTest {
 protected:
  // Gives one "key|state|analysis" text per member of the run. COALESCE is needed because joining
  // a NULL with || makes the whole text NULL; a missing analysis therefore reads "-".
  std::multiset<std::string> view(const std::string& run) {
    return texts("SELECT key||'|'||analysis_state||'|'||COALESCE(analysis_json,'-') FROM mail_review_localized "
                 "WHERE run_id='" + run + "'");
  }
};

TEST_F(LedgerTest, UpgradesAnOldLedgerAndBackfillsOnce) {
  // The hand-made table has no header_json, body_state or body_error, so the migration must add
  // them. Its three rows cover a stored message, an expired one and one never loaded.
  exec("DROP VIEW mail_review_localized; DROP TABLE mail_language_cache; DROP TABLE mail_ledger;"
       "CREATE TABLE mail_ledger(key TEXT PRIMARY KEY,account TEXT NOT NULL,mailbox TEXT NOT NULL,uid_validity "
       "INTEGER NOT NULL,uid INTEGER NOT NULL,message_json TEXT,analysis_state TEXT NOT NULL DEFAULT 'pending',"
       "analysis_json TEXT,error TEXT,summary_owner TEXT,claimed_run TEXT,notification_job TEXT,"
       "notification_snapshot TEXT,reminded_at INTEGER,synced_at INTEGER);"
       "INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,message_json,analysis_state) VALUES"
       "('msg','a','INBOX',1,1,'{\"subject\":\"s\",\"body\":\"long\"}','done'),"
       "('old','a','INBOX',1,2,NULL,'expired'),('new','a','INBOX',1,3,NULL,'pending');");
  ASSERT_TRUE(migrate_mail_ledger(db()).has_value());
  // The body state follows from the old row: a stored message gives "loaded", state 'expired'
  // gives "expired", and a pending row without a message gives "not_loaded". The header copy keeps
  // the subject but blanks the body "long".
  const std::multiset<std::string> expected{"msg|{\"subject\":\"s\",\"body\":\"\"}|loaded|-",
                                            "old|-|expired|-", "new|-|not_loaded|-"};
  const std::string rows =
      "SELECT key||'|'||COALESCE(header_json,'-')||'|'||body_state||'|'||COALESCE(body_error,'-') FROM mail_ledger";
  EXPECT_EQ(texts(rows), expected);
  // The first migration gave this row "not_loaded". A second backfill would put that value back,
  // so "missing" surviving shows that the fill ran once.
  exec("UPDATE mail_ledger SET body_state='missing' WHERE key='new'");
  ASSERT_TRUE(migrate_mail_ledger(db()).has_value());
  EXPECT_EQ(texts("SELECT body_state FROM mail_ledger WHERE key='new'"), std::multiset<std::string>{"missing"});
}

TEST_F(LedgerTest, ViewShowsAnalysesInTheRunLanguage) {
  const std::string zh_short = R"({"output_language":"zh","presentation":{},"summary":"短"})";
  const std::string zh_long =
      R"({"presentation":{},"summary":")" + std::string(181, 'x') + R"("})";  // no language: "zh"
  // The limit is tested from both sides: a Chinese summary of 180 characters is shown, while one
  // of 181 makes the view report the mail as pending.
  const std::string zh_edge = R"({"presentation":{},"summary":")" + std::string(180, 'x') + R"("})";
  const std::string no_summary = R"({"presentation":{}})";
  // Run 'zh' names no language and is read as Chinese. Its member 'nothing' has no ledger row, so
  // the view must leave it out.
  exec("INSERT INTO mail_reviews VALUES('zh','s',0,'{}'),('en','s',0,'{\"output_language\":\"en\"}');"
       "INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,message_json,analysis_state,analysis_json) "
       "VALUES('short','a','INBOX',1,1,'m','done','" + zh_short + "'),('long','a','INBOX',1,2,'m','done','" +
       zh_long + "'),('edge','a','INBOX',1,3,'m','done','" + zh_edge + "'),('nosum','a','INBOX',1,4,'m','done','" +
       no_summary + "'),('work','a','INBOX',1,5,'m','working',NULL);"
       "INSERT INTO mail_review_members VALUES('zh','short'),('zh','long'),('zh','edge'),('zh','nosum'),"
       "('zh','work'),('en','short'),('zh','nothing');");
  // A done analysis without a summary stays "done" but its JSON is withheld, unlike the overlong
  // one, which falls back to "pending".
  EXPECT_EQ(view("zh"), (std::multiset<std::string>{"short|done|" + zh_short, "long|pending|-",
                                                     "edge|done|" + zh_edge, "nosum|done|-", "work|working|-"}));
  EXPECT_EQ(view("en"), std::multiset<std::string>{"short|pending|-"});

  const std::string rewritten = R"({"output_language":"en","presentation":{},"summary":"short"})";
  // The cached rewrite was made from the right analysis but from message 'stale', while the ledger
  // holds 'm'. The view must ignore it until the two messages agree.
  exec("INSERT INTO mail_language_cache VALUES('short','en','" + zh_short + "','stale','" + rewritten + "')");
  EXPECT_EQ(view("en"), std::multiset<std::string>{"short|pending|-"});
  exec("UPDATE mail_language_cache SET base_message='m'");
  EXPECT_EQ(view("en"), std::multiset<std::string>{"short|done|" + rewritten});
}

TEST_F(LedgerTest, ClaimBindsOnlyAnUnclaimedRow) {
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('k','a','INBOX',1,1)");
  domain::model::Job first;
  first.id = "first";
  domain::model::Job second;
  second.id = "second";
  ASSERT_TRUE(claim_mail_notification(db(), "k", first).has_value());
  // The second claim succeeds as a call but changes nothing: both the job id and the snapshot stay
  // those of the first job.
  ASSERT_TRUE(claim_mail_notification(db(), "k", second).has_value());
  EXPECT_EQ(texts("SELECT notification_job||'|'||json_extract(notification_snapshot,'$.id') FROM mail_ledger"),
            std::multiset<std::string>{"first|first"});
}

// Each start's repairs and recovery of the ledger read the rows of their
// partial index, not every mail; the visibility sweep reads its marks first.
TEST_F(LedgerTest, StartReadsOnlyTheRowsItMayChange) {
  const std::pair<const char*, const char*> plans[] = {
      {kSplitHeadersSql, "SCAN mail_ledger USING INDEX mail_ledger_unsplit"},
      {kExpireUnloadedBodiesSql, "SCAN mail_ledger USING INDEX mail_ledger_expired_unloaded"},
      {kFailInterruptedAnalysesSql, "SCAN mail_ledger USING INDEX mail_ledger_working"},
      {kMarkedAnalysesSql, "SCAN p"},
  };
  for (const auto& [sql, plan] : plans) {
    SCOPED_TRACE(sql);
    auto statement = db().prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
    ASSERT_TRUE(statement.has_value());
    // Only the first plan row is read, since it names the table SQLite visits first; column 3
    // holds its description.
    auto row = statement->step();
    ASSERT_TRUE(row.has_value() && *row);
    EXPECT_EQ(statement->get<std::string>(3).value_or(""), plan);
  }
}

}  // namespace
}  // namespace vurn::storage::db_mail

/*
 * Runs the review delivery migration on small databases built by hand and checks what it leaves
 * behind. Each test opens its own file with the two base tables plus whatever older tables or jobs
 * it needs, migrates it more than once and compares the rows as ordered text. One test covers the
 * schema and the removal of a run's rows, the other the language given to mail jobs. Both rely on
 * the migration being repeatable, as it runs at every start.
 */
#include "storage/stores/mail/review_delivery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/sqlite/text_rows.h"
#include "support/temp_dir.h"

namespace vurn::storage::db_mail {
namespace {

// Returns one column of the result as texts, in row order. A failed query is reported with its SQL
// and yields an empty list, so a caller that indexes into the result must check its size first.
std::vector<std::string> texts(sqlite::Connection& c, const std::string& sql, int column = 0) {
  auto got = sqlite::query_column_texts(c, sql, column);
  EXPECT_TRUE(got) << sql;
  return got ? *got : std::vector<std::string>{};
}

// A database with the two tables the step reads and `more`.
std::optional<sqlite::Connection> open_with_tables(const vurn::testing::TempDir& dir, const std::string& more) {
  auto c = sqlite::Connection::open(dir.path() / "db.sqlite");
  // A failed open and a failed batch both end in nullopt, which the tests assert on before they
  // use the connection.
  if (!c || !c->execute_batch("CREATE TABLE mail_reviews(id TEXT PRIMARY KEY,source_id TEXT NOT NULL,created_at "
                              "INTEGER NOT NULL,data TEXT NOT NULL);"
                              "CREATE TABLE jobs(id TEXT PRIMARY KEY,data TEXT NOT NULL);" +
                              more)) {
    return std::nullopt;
  }
  // The connection is moved out of the open result into the optional that is returned.
  return std::move(*c);
}

TEST(ReviewDeliveryTables, OlderScopeTableGainsItsColumnsAndRepeatingChangesNothing) {
  // Declared before the connection and therefore destroyed after it, so the database is closed
  // before its directory object goes.
  vurn::testing::TempDir dir;
  auto c = open_with_tables(dir,
                            "CREATE TABLE mail_review_scope_delivery(scope_key TEXT PRIMARY KEY,job_id TEXT NOT NULL);"
                            "INSERT INTO mail_review_scope_delivery VALUES('scope','job-1');");
  ASSERT_TRUE(c);
  // The first pass adds to the old two-column table; the second meets a complete schema and must
  // succeed without changing it.
  for (int start = 0; start < 2; ++start) {
    auto migrated = migrate_mail_review_delivery(*c);
    ASSERT_TRUE(migrated) << migrated.error().message();
  }
  // Column 1 of table_info is the name and column 2, read below, the declared type. The old
  // columns come first because SQLite appends added ones.
  EXPECT_EQ(texts(*c, "PRAGMA table_info(mail_review_scope_delivery)", 1),
            (std::vector<std::string>{"scope_key", "job_id", "result_version", "summary_text", "detail_text",
                                      "last_replay_job"}));
  EXPECT_EQ(texts(*c, "PRAGMA table_info(mail_review_scope_delivery)", 2),
            (std::vector<std::string>{"TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT"}));
  // The old row must survive: "scope" and "job-1" are followed by four dashes, one for each added
  // column that is still NULL.
  EXPECT_EQ(texts(*c, "SELECT scope_key||job_id||COALESCE(result_version,'-')||COALESCE(summary_text,'-')||"
                      "COALESCE(detail_text,'-')||COALESCE(last_replay_job,'-') FROM mail_review_scope_delivery"),
            std::vector<std::string>{"scopejob-1----"});
  // In GLOB the underscore is a plain character, so the base table mail_reviews does not match;
  // with LIKE it would.
  EXPECT_EQ(texts(*c, "SELECT name FROM sqlite_master WHERE type='table' AND name GLOB 'mail_review_*' ORDER BY name"),
            (std::vector<std::string>{"mail_review_delivery", "mail_review_delivery_alias",
                                      "mail_review_replays", "mail_review_result_pending",
                                      "mail_review_scope_delivery"}));
  // A run's rows go with the run.
  ASSERT_TRUE(c->execute_batch(
      "PRAGMA foreign_keys=ON;"
      "INSERT INTO mail_reviews VALUES('run','s',0,'{}');"
      "INSERT INTO mail_review_delivery(run_id,job_id) VALUES('run','job-1');"
      "INSERT INTO mail_review_delivery_alias VALUES('run','job-1');"
      "INSERT INTO mail_review_result_pending VALUES('run');"
      "INSERT INTO mail_review_replays VALUES('run','req','job-2');"
      "DELETE FROM mail_reviews;"));
  // The four counts are added up, so "0" means that deleting the run emptied every table. The
  // batch turns foreign keys on first because SQLite does not enforce them by default.
  EXPECT_EQ(texts(*c, "SELECT CAST((SELECT count(*) FROM mail_review_delivery)+(SELECT count(*) FROM "
                      "mail_review_delivery_alias)+(SELECT count(*) FROM mail_review_result_pending)+(SELECT "
                      "count(*) FROM mail_review_replays) AS TEXT)"),
            std::vector<std::string>{"0"});
}

// Every start gives the mail jobs without a language "zh", and finds them
// through the partial index, not by reading every job.
TEST(ReviewDeliveryTables, MailJobsWithoutALanguageGetChineseThroughTheirIndex) {
  vurn::testing::TempDir dir;
  auto c = open_with_tables(
      dir,
      "INSERT INTO jobs VALUES('notice-none','{\"kind\":\"mail_notice\"}'),"
      "('notice-empty','{\"kind\":\"mail_notice\",\"output_language\":\"\"}'),"
      "('notice-null','{\"kind\":\"mail_notice\",\"output_language\":null}'),"
      "('notice-en','{\"kind\":\"mail_notice\",\"output_language\":\"en\"}'),"
      "('review-none','{\"kind\":\"mail_review\"}'),"
      "('event-none','{\"kind\":\"event\"}'),"
      "('kindless','{}');");
  ASSERT_TRUE(c);
  const std::string languages =
      "SELECT id||'='||COALESCE(json_extract(data,'$.output_language'),'-') FROM jobs ORDER BY id";
  // An absent, an empty and a null language all become "zh" for the two mail kinds. A language
  // already set is kept, and jobs of another kind or of none are left alone.
  const std::vector<std::string> expected{"event-none=-",   "kindless=-",      "notice-empty=zh", "notice-en=en",
                                          "notice-none=zh", "notice-null=zh", "review-none=zh"};
  ASSERT_TRUE(migrate_mail_review_delivery(*c));
  EXPECT_EQ(texts(*c, languages), expected);
  // One stored later, without a language, is found by the next start.
  ASSERT_TRUE(c->execute("UPDATE jobs SET data='{\"kind\":\"mail_review\"}' WHERE id='notice-en'"));
  ASSERT_TRUE(migrate_mail_review_delivery(*c));
  std::vector<std::string> again = expected;
  // Index 3 is "notice-en" in id order, the job that was just rewritten without a language; all
  // others must be as before.
  again[3] = "notice-en=zh";
  EXPECT_EQ(texts(*c, languages), again);
  const std::vector<std::string> plan = texts(*c, std::string("EXPLAIN QUERY PLAN ") + kMailLanguageFillSql, 3);
  // One plan row means a single step, with no separate sort or subquery. The assertion also guards
  // the index access below.
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0], "SCAN jobs USING INDEX jobs_mail_language_missing");
}

}  // namespace
}  // namespace vurn::storage::db_mail

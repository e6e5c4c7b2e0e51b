/*
 * Checks that reopening the database brings older mail review data up to date. Each test plants
 * rows in an older shape, through raw SQL or by saving jobs and then linking them, calls the
 * fixture's reopen(), and compares the tables with the expected result. The upgrade steps covered
 * are copying scope rows to keys that include the output language, filling in the language of mail
 * jobs, and turning a wrongly stored replay into a real one. Two of the tests reopen a second time
 * to show that a repeated upgrade changes nothing more.
 */
#include "storage/stores/mail/review_delivery.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/json/value.h"
#include "domain/model/mail_account.h"
#include "domain/model/review_scope.h"
#include "domain/operation/fingerprint.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_connection_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_mail {
namespace {

using domain::model::ReviewRun;

// The validity 4294967295 is the largest unsigned 32-bit value, so passing it through a signed
// 32-bit number would change the key. The mailbox is lower case here while the old keys hash
// "INBOX", so the upgrade has to bring the two spellings together.
ReviewRun stored_run(std::string id, std::string language) {
  ReviewRun run;
  run.id = std::move(id);
  run.source_id = "mail";
  run.output_language = std::move(language);
  run.account = "acct";
  run.mailbox = "inbox";
  run.uid_validity = 4294967295u;
  run.from = "2026-01-01";
  run.through = "2026-01-31";
  run.state = "completed";
  return run;
}

// The older scope key: the scope without the output language.
std::string legacy_key(const std::string& uids) {
  // The hash is taken over this exact JSON text, so spacing, field order and uid order all count.
  // Callers pass the uids ascending, as in "1,3,5". The dates are those of stored_run(), so runs
  // with other dates spell out their own text.
  return domain::operation::sha256_hex(R"(["acct","INBOX",4294967295,"2026-01-01","2026-01-31",[)" + uids + "]]");
}

class DeliveryMigrationTest : public db_fixture::ServiceConnectionTest {
 protected:
  // Stores a run, its ledger rows and its memberships directly. Values go into the SQL unescaped,
  // so neither the run's id nor its JSON may contain a single quote.
  void add_run(const ReviewRun& run, const std::vector<std::uint32_t>& uids) {
    exec("INSERT INTO mail_reviews VALUES('" + run.id + "','mail',0,'" + domain::json::to_text(run) + "')");
    for (std::uint32_t uid : uids) {
      const std::string key = domain::model::mail_ledger_key(run.account, run.mailbox, run.uid_validity, uid);
      // OR IGNORE keeps an existing ledger row when two runs share a message; the membership row
      // is still added for each run.
      exec("INSERT OR IGNORE INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('" + key +
           "','acct','inbox',4294967295," + std::to_string(uid) + ");INSERT INTO mail_review_members VALUES('" +
           run.id + "','" + key + "')");
    }
  }
  // Dumps the table as one comparable string. COALESCE is needed because || with a NULL operand
  // yields NULL for the whole row, and texts() returns a multiset, so table order does not matter.
  std::string scope_rows() {
    std::string out;
    for (const std::string& row :
         texts("SELECT scope_key||'='||job_id||'|'||COALESCE(result_version,'-')||'|'||COALESCE(summary_text,'-')"
               "||'|'||COALESCE(detail_text,'-')||'|'||COALESCE(last_replay_job,'-') FROM "
               "mail_review_scope_delivery")) {
      out += row + "\n";
    }
    return out;
  }
  void save(const domain::model::Job& job) {
    auto saved = db_jobs::save_job(db(), job);
    ASSERT_TRUE(saved) << saved.error().message();
  }
};

TEST_F(DeliveryMigrationTest, OldScopeRowsOfChineseRunsAreCopiedUnderTheCurrentKey) {
  // Puts back the older two-column table, so the upgrade has to add the other four columns as well
  // as the new keys.
  exec("DROP TABLE mail_review_scope_delivery;"
       "CREATE TABLE mail_review_scope_delivery(scope_key TEXT PRIMARY KEY,job_id TEXT NOT NULL);");
  const ReviewRun zh = stored_run("zh", "zh");
  const ReviewRun en = stored_run("en", "en");
  ReviewRun kept = stored_run("kept", "zh");
  kept.through = "2026-02-28";
  ReviewRun empty = stored_run("empty", "zh");
  empty.from = "2025-01-01";
  // The members are inserted as 5,3,1 but the old key is built from 1,3,5, so the row is found
  // only if the upgrade sorts the uids.
  add_run(zh, {5, 3, 1});
  add_run(en, {7});
  add_run(kept, {9});
  add_run(empty, {});
  const std::string kept_legacy = domain::operation::sha256_hex(
      R"(["acct","INBOX",4294967295,"2026-01-01","2026-02-28",[9]])");
  const std::string empty_legacy = domain::operation::sha256_hex(
      R"(["acct","INBOX",4294967295,"2025-01-01","2026-01-31",[]])");
  const std::vector<std::uint32_t> nine{9};
  // Five rows go in: an old key for each of the four runs, plus a row for "kept" that is already
  // under its current key.
  exec("INSERT INTO mail_review_scope_delivery VALUES('" + legacy_key("1,3,5") + "','job-zh'),('" +
       legacy_key("7") + "','job-en'),('" + kept_legacy + "','job-old'),('" + empty_legacy + "','job-empty'),('" +
       domain::model::review_scope_key(kept, nine) + "','job-new')");

  reopen();
  EXPECT_EQ(texts("SELECT name FROM pragma_table_info('mail_review_scope_delivery')"),
            (std::multiset<std::string>{"scope_key", "job_id", "result_version", "summary_text", "detail_text",
                                        "last_replay_job"}));
  const std::vector<std::uint32_t> zh_uids{1, 3, 5};
  const std::string expected = scope_rows();
  EXPECT_EQ(texts("SELECT job_id FROM mail_review_scope_delivery WHERE scope_key='" +
                  domain::model::review_scope_key(zh, zh_uids) + "'"),
            std::multiset<std::string>{"job-zh"});
  EXPECT_EQ(texts("SELECT job_id FROM mail_review_scope_delivery WHERE scope_key='" +
                  domain::model::review_scope_key(empty, {}) + "'"),
            std::multiset<std::string>{"job-empty"});
  // Both keys of this run had a row. The one already under the current key wins, so job-old must
  // not replace job-new.
  EXPECT_EQ(texts("SELECT job_id FROM mail_review_scope_delivery WHERE scope_key='" +
                  domain::model::review_scope_key(kept, nine) + "'"),
            std::multiset<std::string>{"job-new"});
  const std::vector<std::uint32_t> seven{7};
  // The old key says nothing about language, so the English run's row is not carried over to its
  // current key.
  EXPECT_TRUE(texts("SELECT job_id FROM mail_review_scope_delivery WHERE scope_key='" +
                    domain::model::review_scope_key(en, seven) + "'")
                  .empty());
  // Old rows stay in place: the 5 planted rows plus the copies for "zh" and "empty" make 7.
  EXPECT_EQ(texts("SELECT CAST(COUNT(*) AS TEXT) FROM mail_review_scope_delivery"), std::multiset<std::string>{"7"});

  reopen();
  EXPECT_EQ(scope_rows(), expected);
}

TEST_F(DeliveryMigrationTest, MailJobsWithoutALanguageGetChinese) {
  const struct {
    const char* id;
    const char* kind;
    const char* language;  // as stored; null: key absent
    const char* after;
  } cases[] = {
      {"notice-none", "mail_notice", nullptr, "zh"}, {"review-empty", "mail_review", "", "zh"},
      {"review-en", "mail_review", "en", "en"},      {"event-none", "event", nullptr, "-"},
  };
  for (const auto& c : cases) {
    save(vurn::testing::test_job(c.id, "queued", c.kind));
    // Edits the stored JSON after saving, so the row has exactly the shape under test whatever
    // save_job() wrote for the language.
    exec(std::string("UPDATE jobs SET data=") +
         (c.language ? "json_set(data,'$.output_language','" + std::string(c.language) + "')"
                     : std::string("json_remove(data,'$.output_language')")) +
         " WHERE id='" + c.id + "'");
  }
  reopen();
  for (const auto& c : cases) {
    // A missing key reads as "-", which is how the event job shows that kinds other than mail are
    // left alone.
    EXPECT_EQ(texts(std::string("SELECT COALESCE(json_extract(data,'$.output_language'),'-') FROM jobs WHERE id='") +
                    c.id + "'"),
              std::multiset<std::string>{c.after})
        << c.id;
  }
}

TEST_F(DeliveryMigrationTest, AReplayStoredAsAnOrdinaryJobBecomesAReplayOfTheSummary) {
  domain::model::Job summary = vurn::testing::test_job("summary", "completed", "mail_review");
  summary.source_id = "local-ui";
  summary.text = "汇总";
  summary.original_text = "详情";
  summary.output_language = "zh";
  save(summary);
  // Builds a job with the summary's texts but no replay_of, still waiting for translation and
  // carrying a reading. The variants below each change one thing that should stop the repair.
  const auto replay_like = [&](std::string id) {
    domain::model::Job job = vurn::testing::test_job(std::move(id), "queued", "mail_review");
    job.text = summary.text;
    job.original_text = summary.original_text;
    job.output_language = "zh";
    job.content.translation_state = "pending";
    job.content.reading.state = "ready";
    job.content.reading.points.push_back({"t", "s", {}});
    return job;
  };
  save(replay_like("replay"));
  domain::model::Job other_text = replay_like("other-text");
  other_text.text = "别的";
  save(other_text);
  domain::model::Job already = replay_like("already");
  already.replay_of = "x";
  save(already);
  domain::model::Job deleted = replay_like("deleted");
  deleted.deleted = true;
  save(deleted);
  // Row a is the one to repair. Rows b, c and d point to the three variants, e to a job that is
  // not stored, and f to the summary itself.
  exec("INSERT INTO mail_review_scope_delivery(scope_key,job_id,last_replay_job) VALUES('a','summary','replay'),"
       "('b','summary','other-text'),('c','summary','already'),('d','summary','deleted'),('e','summary','gone'),"
       "('f','summary','summary')");
  std::multiset<std::string> untouched;
  for (const char* id : {"other-text", "already", "deleted"}) {
    untouched.merge(texts(std::string("SELECT data FROM jobs WHERE id='") + id + "'"));
  }

  reopen();
  auto repaired = db_jobs::load_job(db(), "replay");
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_EQ(repaired->replay_of, std::optional<std::string>("summary"));
  EXPECT_EQ(repaired->kind, "speak");
  EXPECT_EQ(repaired->source_id, "local-ui");
  EXPECT_EQ(repaired->content.translation_state, "not_needed");
  EXPECT_EQ(repaired->content.reading, domain::model::Reading{});
  // The source is kept in a column as well as in the job's JSON, so both must change together.
  EXPECT_EQ(texts("SELECT source_id FROM jobs WHERE id='replay'"), std::multiset<std::string>{"local-ui"});
  std::multiset<std::string> after;
  for (const char* id : {"other-text", "already", "deleted"}) {
    after.merge(texts(std::string("SELECT data FROM jobs WHERE id='") + id + "'"));
  }
  EXPECT_EQ(after, untouched);

  const std::multiset<std::string> once = texts("SELECT id||data||source_id FROM jobs");
  reopen();
  EXPECT_EQ(texts("SELECT id||data||source_id FROM jobs"), once);
}

}  // namespace
}  // namespace vurn::storage::db_mail

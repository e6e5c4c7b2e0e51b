/*
 * Saves jobs through the store and checks with plain SQL what reached the tables: the job's
 * columns, the mail ledger, the meta values and the search index. Tests put rows in place with
 * exec, act through save or save_job, and compare multisets of texts, so row order does not
 * matter. The load tests go the other way: they insert a raw row and check how load_job fails on
 * it.
 */
#include "storage/stores/jobs/save_job.h"

#include "domain/json/record.h"
#include "storage/stores/jobs/load_job.h"
#include "support/service_connection_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;

constexpr std::int64_t kNow = 1781524800000;

// These times differ from the 999 and 300 set later, so a kept column can be told from an
// overwritten one.
Job make_job(std::string id, std::string status = "queued") {
  Job job = vurn::testing::test_job(std::move(id), std::move(status));
  job.created_at = 100;
  job.ready_at = 200;
  return job;
}

class SaveJobTest : public db_fixture::ServiceConnectionTest {
 protected:
  void save(const Job& job, std::int64_t now = kNow) {
    auto saved = save_job_at(db(), job, now);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }
};

TEST_F(SaveJobTest, UpdateKeepsSourceAndCreationColumns) {
  save(make_job("j"));
  Job changed = make_job("j", "playing");
  changed.source_id = "other";
  changed.created_at = 999;
  changed.ready_at = 300;
  changed.title = "new";
  save(changed);
  EXPECT_EQ(texts("SELECT source_id||'|'||created_at||'|'||status||'|'||ready_at FROM jobs"),
            std::multiset<std::string>{"src|100|playing|300"});
  // The columns kept src and 100, yet the loaded job has the changed source and creation time, so
  // load_job takes them from the saved data.
  EXPECT_EQ(load_job(db(), "j"), Result<Job>(changed));
}

TEST_F(SaveJobTest, CompletionStampsLedgerAndSampleOnce) {
  // Ledger rows reach a job in two ways: own names j directly, while member names orig, which
  // belongs to brief through briefing_members. The row other names a job that is not saved here
  // and must stay unstamped.
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,notification_job) VALUES"
       "('own','a','INBOX',1,1,'j'),('member','a','INBOX',1,2,'orig'),('other','a','INBOX',1,3,'x');"
       "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('orig','src','briefing_member',0,0,'{}');"
       "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('brief','src','queued',0,0,'{}');"
       "INSERT INTO briefing_members VALUES('brief','orig','e',0);"
       "INSERT INTO meta(key,value) VALUES('sample_job_id','j');");
  save(make_job("j", "Completed"));  // another letter case is not a completion
  EXPECT_EQ(texts("SELECT key FROM mail_ledger WHERE reminded_at IS NOT NULL"), std::multiset<std::string>{});
  EXPECT_EQ(texts("SELECT value FROM meta WHERE key='sample_completed'"), std::multiset<std::string>{});

  save(make_job("j", "completed"), kNow);
  // A second completion, 5 later, must not move the stamp, so own stays at offset 0. Completing
  // brief at offset 9 then stamps member.
  save(make_job("j", "completed"), kNow + 5);
  save(make_job("brief", "completed"), kNow + 9);
  EXPECT_EQ(texts("SELECT key||':'||COALESCE(reminded_at-" + std::to_string(kNow) + ",'-') FROM mail_ledger"),
            (std::multiset<std::string>{"own:0", "member:9", "other:-"}));
  EXPECT_EQ(texts("SELECT value FROM meta WHERE key='sample_completed'"), std::multiset<std::string>{"true"});
}

TEST_F(SaveJobTest, OtherCompletedJobLeavesMetaAlone) {
  exec("INSERT INTO meta(key,value) VALUES('sample_job_id','sample')");
  save(make_job("j", "completed"));
  EXPECT_EQ(texts("SELECT key FROM meta WHERE key LIKE 'sample%'"), std::multiset<std::string>{"sample_job_id"});
}

TEST_F(SaveJobTest, FailedIndexOutsideTransactionLeavesNoRow) {
  // Without this table the save fails at its index rows; the job row and the jobs_fts row must
  // then be gone too, with no transaction left open.
  exec("DROP TABLE jobs_fts_indexed");
  auto saved = save_job(db(), make_job("j"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "no such table: jobs_fts_indexed");
  EXPECT_TRUE(texts("SELECT id FROM jobs").empty());
  EXPECT_TRUE(texts("SELECT job_id FROM jobs_fts").empty());
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(SaveJobTest, LoadJobErrors) {
  // The data is valid JSON but an array, so the row exists and still gives no job.
  exec("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('bad','s','queued',0,0,'[1]')");
  EXPECT_EQ(load_job(db(), "none").error().message(), "任务不存在");
  EXPECT_FALSE(load_job(db(), "bad").has_value());
}

TEST_F(SaveJobTest, OnlyAMissingJobIsNotFound) {
  exec("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('bad','s','queued',0,0,'[1]')");
  EXPECT_EQ(load_job(db(), "none").error(), Error::not_found(kJobNotFoundText));
  auto unreadable = load_job(db(), "bad");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::other);
}

}  // namespace
}  // namespace vurn::storage::db_jobs

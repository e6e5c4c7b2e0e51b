/*
 * Checks what deleting a source's rows takes along: the source row and its mail draft go, reminder
 * plans and unfinished jobs are cancelled, and events and completed jobs stay as history. Rows of
 * another source sit next to them to show that the deletion is limited to the given id. A job that
 * cannot be read makes the deletion fail.
 */
#include "storage/stores/sources/delete_rows.h"

#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_connection_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_sources {
namespace {

constexpr std::int64_t kNow = 1'767'000'000'000;

class DeleteSourceRowsTest : public db_fixture::ServiceConnectionTest {
 protected:
  // The test job comes with a source of its own, so it is replaced before saving; by default the
  // job belongs to the source being deleted.
  void add_job(const std::string& id, const std::string& status, const std::string& source = "gone") {
    auto job = vurn::testing::test_job(id, status);
    job.source_id = source;
    ASSERT_TRUE(db_jobs::save_job(db(), job));
  }
  std::string status(const std::string& id) { return db_jobs::load_job(db(), id).value().status; }
};

TEST_F(DeleteSourceRowsTest, EverythingThatWaitsOnTheSourceStopsAndHistoryStays) {
  exec("INSERT INTO sources VALUES('gone',NULL,'{}');"
       "INSERT INTO meta VALUES('mail_draft:gone','{}'),('mail_draft:other','{}');"
       "INSERT INTO reminder_plans VALUES('p1','gone','{\"cancelled\":false,\"next_at\":5}');"
       "INSERT INTO events VALUES('e1','gone',1,'{}');");
  // "failed" is in this list because a failed job is cancelled as well; only "completed" counts as
  // finished.
  for (const char* s : {"queued", "playing", "paused", "failed"}) add_job(std::string("j-") + s, s);
  add_job("j-completed", "completed");
  add_job("j-other", "queued", "other");

  ASSERT_TRUE(delete_source_rows(db(), "gone", kNow));
  EXPECT_EQ(texts("SELECT id FROM sources"), std::multiset<std::string>{});
  EXPECT_EQ(texts("SELECT key FROM meta WHERE key LIKE 'mail_draft:%'"),
            std::multiset<std::string>{"mail_draft:other"});
  // json_extract gives 1 for a JSON true and SQL NULL for a JSON null. COALESCE is needed because
  // joining with NULL would turn the whole text into NULL.
  EXPECT_EQ(texts("SELECT json_extract(data,'$.cancelled')||'/'||COALESCE(json_extract(data,'$.next_at'),'null') "
                  "FROM reminder_plans"),
            std::multiset<std::string>{"1/null"});
  for (const char* s : {"queued", "playing", "paused", "failed"}) {
    const auto job = db_jobs::load_job(db(), std::string("j-") + s).value();
    EXPECT_EQ(job.status, "cancelled") << s;
    EXPECT_EQ(job.wait_reason, kSourceDeletedReason) << s;
    EXPECT_EQ(job.updated_at, kNow) << s;
  }
  EXPECT_EQ(status("j-completed"), "completed");
  EXPECT_EQ(status("j-other"), "queued");
  EXPECT_EQ(texts("SELECT id FROM events"), std::multiset<std::string>{"e1"});
  // Twice is no error, and the cancelled jobs are not rewritten.
  ASSERT_TRUE(delete_source_rows(db(), "gone", kNow + 1));
  // The second call passed kNow + 1, so a job written again would carry the later time.
  EXPECT_EQ(db_jobs::load_job(db(), "j-queued").value().updated_at, kNow);
}

TEST_F(DeleteSourceRowsTest, AJobThatDoesNotParseStopsTheDeletion) {
  // The data holds nothing but an id, which is not enough for a job. The error matters because
  // skipping the row would leave a queued job behind for a deleted source.
  exec("INSERT INTO sources VALUES('gone',NULL,'{}');"
       "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('bad','gone','queued',1,1,'{\"id\":\"bad\"}');");
  EXPECT_FALSE(delete_source_rows(db(), "gone", kNow));
}

}  // namespace
}  // namespace vurn::storage::db_sources

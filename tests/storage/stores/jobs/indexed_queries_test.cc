// The history's reads that go through the generated columns and the partial
// indexes give the rows that the same reads over each job's JSON give, over
// random histories: the reminders page, the start's interrupted readings, the
// search index's check of a start and its purge.

#include "storage/sqlite/text_rows.h"
#include "storage/stores/history/pruning.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/jobs/search_index.h"
#include "storage/stores/jobs/startup_recovery.h"
#include "storage/stores/reminders/page.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace vurn::storage {
namespace {

using domain::model::Job;

// The reads as they were written over the JSON of every job.
constexpr const char* kOpenRemindersByJson =
    "SELECT id FROM jobs WHERE json_extract(data,'$.kind')='reminder' AND "
    "COALESCE(json_extract(data,'$.deleted'),0)=0 AND COALESCE(json_extract(data,'$.handled'),0)=0 AND status NOT "
    "IN ('cancelled','skipped','expired') ORDER BY ready_at,id";
constexpr const char* kPendingReadingsByJson =
    "SELECT id FROM jobs WHERE json_extract(data,'$.content.reading.state')='pending' ORDER BY id";
constexpr const char* kVisibleByJson =
    "SELECT id FROM jobs WHERE COALESCE(json_extract(data,'$.deleted'),0)=0 ORDER BY id";

class IndexedQueriesTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  // Jobs of three kinds in statuses that the reads keep and drop, some
  // deleted or handled, some with a reading under way; ready times repeat,
  // so the page's second order key decides too.
  void random_history(std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    constexpr std::array kinds{"reminder", "speak", "event"};
    constexpr std::array statuses{"queued",  "completed", "cancelled", "skipped",
                                  "expired", "failed",    "paused",    "pending_summary"};
    for (int i = 0; i < count; ++i) {
      Job job = vurn::testing::test_job("j" + std::to_string(random() % 100000) + "-" + std::to_string(i),
                                        statuses[random() % statuses.size()], kinds[random() % kinds.size()]);
      job.deleted = random() % 4 == 0;
      job.handled = random() % 4 == 0;
      job.ready_at = static_cast<std::int64_t>(random() % 40);
      if (random() % 5 == 0) job.content.reading.state = "pending";
      store(job);
    }
  }
  std::vector<std::string> ids(const char* sql) {
    auto rows = sqlite::query_texts(db(), sql);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(std::vector<std::string>{});
  }
};

TEST_F(IndexedQueriesTest, TheReadsGiveTheRowsOfTheirFormsOverTheJson) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_TRUE(db().execute_batch(
        "DELETE FROM jobs_fts; DELETE FROM jobs_fts_indexed; DELETE FROM jobs;"));
    random_history(seed, 150);

    const std::vector<std::string> reminders = ids(kOpenRemindersByJson);
    auto page = db_reminders::reminder_counts_body(db(), 1000, 0, false);
    ASSERT_TRUE(page) << page.error().message();
    std::vector<std::string> paged;
    for (const Job& job : page->items) paged.push_back(job.id);
    EXPECT_EQ(paged, reminders);
    EXPECT_EQ(page->total, reminders.size());

    // The check of a start indexes exactly the visible jobs it finds unindexed.
    ASSERT_TRUE(db().execute_batch("DELETE FROM jobs_fts; DELETE FROM jobs_fts_indexed;"));
    auto indexed = db_jobs::ensure_job_search_index(db());
    ASSERT_TRUE(indexed) << indexed.error().message();
    EXPECT_EQ(ids("SELECT job_id FROM jobs_fts_indexed ORDER BY job_id"), ids(kVisibleByJson));
    EXPECT_EQ(ids("SELECT job_id FROM jobs_fts ORDER BY job_id"), ids(kVisibleByJson));

    // The purge keeps the rows of the visible jobs only.
    ASSERT_TRUE(db().execute("UPDATE jobs SET data=json_set(data,'$.deleted',json('true')) WHERE rowid%3=0"));
    ASSERT_TRUE(prune_search_index(db()));
    EXPECT_EQ(ids("SELECT job_id FROM jobs_fts_indexed ORDER BY job_id"), ids(kVisibleByJson));
    EXPECT_EQ(ids("SELECT job_id FROM jobs_fts ORDER BY job_id"), ids(kVisibleByJson));

    // A start fails exactly the readings left pending.
    const std::vector<std::string> pending = ids(kPendingReadingsByJson);
    ASSERT_TRUE(db_jobs::recover_interrupted_jobs_body(db(), 5000));
    EXPECT_TRUE(ids(kPendingReadingsByJson).empty());
    std::vector<std::string> failed = ids(
        "SELECT id FROM jobs WHERE json_extract(data,'$.content.reading.state')='failed' ORDER BY id");
    EXPECT_EQ(failed, pending);
  }
}

}  // namespace
}  // namespace vurn::storage

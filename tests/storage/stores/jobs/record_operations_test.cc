/*
 * Exercises the job-record operations against the fixture's database, checking both the returned
 * result and the row read back afterwards. Each test stores its jobs first, calls the operation
 * with a fixed time in place of a clock, then reloads the job to compare it. Refusals are matched
 * by their exact error text. Within a test, later steps build on rows that earlier steps changed,
 * so their order matters.
 */
#include "storage/stores/jobs/record_operations.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/jobs/load_job.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::storage::db_jobs {
namespace {

using job_testing::make_job;

class RecordOperationsTest : public job_testing::JobStoreTest {};

TEST_F(RecordOperationsTest, RecordOperationsRefuseOpenJobsAndKeepTheirFlags) {
  struct Case {
    const char* status;
    bool handled;
    const char* operation;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"queued", false, "delete", kRecordStillOpenText},  {"playing", false, "archive", kRecordStillOpenText},
      {"completed", false, "delete", ""},                  {"failed", false, "archive", ""},
      {"interrupted", false, "restore", ""},               {"queued", true, "delete", ""},
      {"completed", false, "purge", kUnknownRecordOperationText},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "j" + std::to_string(n++);
    auto job = make_job(id, c.status);
    job.handled = c.handled;
    // Only the restore case starts out archived, so the later check that `archived` is false shows
    // the flag was really cleared.
    job.archived = std::string(c.operation) == "restore";
    store(job);
    auto done = apply_record_operation(db(), id, c.operation, 5000);
    const auto after = stored(id);
    if (*c.error) {
      ASSERT_FALSE(done.has_value()) << id;
      EXPECT_EQ(done.error().message(), c.error) << id;
      // Compares the whole job, so a refused operation may not even touch `updated_at`.
      EXPECT_EQ(after, job) << id;
      continue;
    }
    ASSERT_TRUE(done.has_value()) << id << ": " << done.error().message();
    const std::string operation = c.operation;
    EXPECT_EQ(after.deleted, operation == "delete") << id;
    // Delete also marks the job handled; archive and restore must leave the flag as the case set
    // it.
    EXPECT_EQ(after.handled, operation == "delete" || c.handled) << id;
    EXPECT_EQ(after.archived, operation == "archive") << id;
    EXPECT_EQ(after.status, c.status) << id;
    EXPECT_EQ(after.updated_at, 5000) << id;
  }
  // "j2" is the third row of the table, the completed job the loop has just deleted. Reordering
  // the cases would point this check at another job.
  auto again = apply_record_operation(db(), "j2", "archive", 6000);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), kRecordDeletedText);
}

TEST_F(RecordOperationsTest, HandledStopsAnOpenJobAndMarksItsEvents) {
  domain::model::EventRecord event;
  event.id = "e1";
  event.source_id = "src";
  exec("INSERT INTO events(id,source_id,created_at,data) VALUES('e1','src',1,'" + domain::json::to_text(event) + "')");
  auto open = make_job("open", "playing");
  // No events row exists for "gone", so the call must succeed despite a dangling event id and
  // still mark "e1".
  open.event_ids = {"e1", "gone"};
  store(open);
  store(make_job("done", "completed"));

  ASSERT_TRUE(set_job_handled(db(), "open", true, 7000).has_value());
  auto after = stored("open");
  EXPECT_TRUE(after.handled);
  EXPECT_EQ(after.status, "interrupted");
  EXPECT_EQ(after.wait_reason, kHandledWaitReason);
  auto stored_event = domain::json::from_text<domain::model::EventRecord>(
      db().query_row<std::string>("SELECT data FROM events WHERE id='e1'").value_or(""));
  ASSERT_TRUE(stored_event.has_value());
  EXPECT_TRUE(stored_event->handled);

  ASSERT_TRUE(set_job_handled(db(), "done", true, 7000).has_value());
  EXPECT_EQ(stored("done").status, "completed");
  // Clearing the flag does not reopen the job: it stays interrupted.
  ASSERT_TRUE(set_job_handled(db(), "open", false, 8000).has_value());
  EXPECT_FALSE(stored("open").handled);
  EXPECT_EQ(stored("open").status, "interrupted");
}

TEST_F(RecordOperationsTest, VisibleJobLoadPassesTheStoreError) {
  store(make_job("a"));
  auto found = load_visible_job(db(), "a", 1000);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, "a");
  auto missing = load_visible_job(db(), "nope", 1000);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), kJobNotFoundText);
}

}  // namespace
}  // namespace vurn::storage::db_jobs

/*
 * Checks that cancelling by id deals with a job and the batch of the same id together, and that
 * batches left in processing are handed back for another try. The fixture writes batch rows
 * directly, saves jobs through the job store, and reads both back after the call. Cancelling
 * answers true if something was cancelled, false if what it found had already ended, and an error
 * if neither a job nor a batch has the id.
 */
#include "storage/stores/batches/recovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "domain/json/record.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

namespace vurn::storage::db_external_batches {
namespace {

class BatchRecoveryTest : public db_fixture::ServiceDbTest {
 protected:
  // Each row gets the claim 'claim-1' whatever its state, so a test can tell a call that clears
  // the claim from one that leaves the row alone.
  void add_batch(const std::string& id, const std::string& state, std::int64_t due_at = 50) {
    exec("INSERT INTO external_batches(id,source_id,state,first_at,last_at,due_at,claim,source_json,priority,"
         "request_count) VALUES('" + id + "','src','" + state + "',10,20," + std::to_string(due_at) +
         ",'claim-1','{}','normal',1)");
  }
  void add_job(domain::model::Job job) {
    auto body = [job = std::move(job)](sqlite::Connection& c) { return db_jobs::save_job_at(c, job, 1); };
    auto saved = on_db(std::move(body));
    ASSERT_TRUE(saved) << saved.error().message();
  }
  // Reads state, claim and due time in one row, so a single comparison also catches a column that
  // was changed by mistake.
  std::tuple<std::string, std::optional<std::string>, std::int64_t> batch(const std::string& id) {
    auto body = [id](sqlite::Connection& c) {
      return c.query_row<std::tuple<std::string, std::optional<std::string>, std::int64_t>>(
          "SELECT state,claim,due_at FROM external_batches WHERE id=?1", id);
    };
    auto row = on_db(std::move(body));
    EXPECT_TRUE(row) << row.error().message();
    return row ? *row : std::tuple<std::string, std::optional<std::string>, std::int64_t>{};
  }
  // The fixed time 777 is what the tests then look for in the job's updated_at.
  Result<bool> cancel(const std::string& id) {
    auto body = [id](sqlite::Connection& c) { return cancel_job_with_batch_at(c, id, 777); };
    return on_db(std::move(body));
  }
  domain::model::Job job(const std::string& id) {
    auto body = [id](sqlite::Connection& c) { return db_jobs::load_job(c, id); };
    auto loaded = on_db(std::move(body));
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded ? *loaded : domain::model::Job{};
  }
};

TEST_F(BatchRecoveryTest, CancellingAMergedJobCancelsItsFinishedBatch) {
  add_batch("b1", "done");
  auto merged = testing::test_job("b1", "pending_summary", "webhook_batch");
  merged.wait_reason = "summary_in_progress";
  merged.summary_retry.attempt_id = "attempt";
  merged.summary_retry.started_at = 5;
  merged.summary_retry.attempts = 2;
  add_job(merged);
  auto cancelled = cancel("b1");
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_TRUE(*cancelled);
  auto stored = job("b1");
  EXPECT_EQ(stored.status, "cancelled");
  EXPECT_FALSE(stored.wait_reason);
  // Cancelling drops the marks of the running summary attempt, its id and start time, but keeps
  // the count of attempts. The wait reason goes too, as nothing is being waited for any more.
  EXPECT_FALSE(stored.summary_retry.attempt_id);
  EXPECT_FALSE(stored.summary_retry.started_at);
  EXPECT_EQ(stored.summary_retry.attempts, 2u);
  EXPECT_EQ(stored.updated_at, 777);
  // The batch was already done, yet it follows its job because that job was still pending. Its
  // claim is cleared and its due time stays at 50.
  EXPECT_EQ(batch("b1"), std::make_tuple(std::string("cancelled"), std::optional<std::string>(), std::int64_t{50}));
}

TEST_F(BatchRecoveryTest, FinishedJobsAndClosedBatchesAreLeftAlone) {
  // Here the job itself has ended, so nothing changes: the batch stays done, unlike the one behind
  // a pending job.
  for (const char* status : {"completed", "cancelled", "skipped", "expired"}) {
    const std::string id = std::string("j-") + status;
    add_batch(id, "done");
    add_job(testing::test_job(id, status));
    auto answer = cancel(id);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_FALSE(*answer) << status;
    EXPECT_EQ(job(id).status, status);
    EXPECT_EQ(std::get<0>(batch(id)), "done");
  }
  // These batches have no job, so their own state decides. "Ready" with a capital is not the open
  // state "ready" and is left alone as well.
  for (const char* state : {"filtered", "done", "expired", "cancelled", "Ready"}) {
    const std::string id = std::string("b-") + state;
    add_batch(id, state);
    auto answer = cancel(id);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_FALSE(*answer) << state;
    EXPECT_EQ(std::get<0>(batch(id)), state);
  }
}

TEST_F(BatchRecoveryTest, OpenBatchesWithoutAJobAreCancelled) {
  for (const char* state : {"collecting", "ready", "recovering", "processing"}) {
    const std::string id = std::string("b-") + state;
    add_batch(id, state);
    auto answer = cancel(id);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(*answer) << state;
    EXPECT_EQ(batch(id), std::make_tuple(std::string("cancelled"), std::optional<std::string>(), std::int64_t{50}));
  }
  // A job without a batch can be cancelled in the same way; the missing batch row is no error.
  add_job(testing::test_job("plain", "queued"));
  auto plain = cancel("plain");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(*plain);
  EXPECT_EQ(job("plain").status, "cancelled");
  // An unknown id gives an error instead of false, so a caller can tell "already ended" from "does
  // not exist".
  auto missing = cancel("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");
}

TEST_F(BatchRecoveryTest, ProcessingBatchesBecomeRecoveringAndDueNow) {
  add_batch("p1", "processing");
  add_batch("p2", "processing");
  add_batch("c1", "collecting");
  auto body = [](sqlite::Connection& c) { return recover_processing_batches_at(c, 9000); };
  auto done = on_db(std::move(body));
  ASSERT_TRUE(done) << done.error().message();
  for (const char* id : {"p1", "p2"}) {
    // Dropping the claim matters: a merge that still holds the old one no longer matches the row.
    // The due time becomes the given now, 9000.
    EXPECT_EQ(batch(id), std::make_tuple(std::string("recovering"), std::optional<std::string>(), std::int64_t{9000}));
  }
  // A collecting batch keeps its claim and its due time, which shows that the update picks rows by
  // state.
  EXPECT_EQ(batch("c1"), std::make_tuple(std::string("collecting"), std::optional<std::string>("claim-1"),
                                         std::int64_t{50}));
}

}  // namespace
}  // namespace vurn::storage::db_external_batches

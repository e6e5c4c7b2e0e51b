/*
 * Checks how a job's reading is begun, kept alive, stored step by step and finished. Beginning
 * gives out a token, and each later write must present the token of the current attempt; a stale
 * one gets false and changes nothing. The token holds for a lease that runs from started_at, which
 * heartbeats and stored steps move forward. The tests also cover retry after failure, jobs that
 * may not be read, and the byte budget for the steps of one job.
 */
#include "storage/stores/content/reading.h"

#include "support/db_tables_fixture.h"
#include "storage/stores/content/content_fixture.h"

#include <functional>
#include <string>

namespace vurn::storage::db_content {
namespace {

using content_testing::kNow;
using db_fixture::got;
using domain::json::Value;
using domain::model::Job;
using domain::model::ReadingPoint;

class ReadingStoreTest : public content_testing::ContentStoreTest {
 protected:
  // The base set-up has to run first, since storing "j" needs the database it prepares.
  void SetUp() override {
    ContentStoreTest::SetUp();
    store(db_jobs::job_testing::make_job("j"));
  }
  // Success can still carry no token: nullopt means that an existing reading stands and the caller
  // has nothing to do. An error means the job was refused or is missing.
  Result<std::optional<std::string>> begin(bool retry = false, std::int64_t now = kNow,
                                           const std::string& key = "k1") {
    return begin_reading(db(), "j", key, "zh", retry, now);
  }
  // For tests that need a running attempt: an absent token is reported here, and the empty string
  // merely lets the test go on.
  std::string begun(std::int64_t now = kNow) {
    auto token = got(begin(false, now));
    EXPECT_TRUE(token.has_value());
    return token.value_or("");
  }
  Result<bool> step(const std::string& token, const Value& value, std::uint64_t number = 0) {
    return store_reading_step(db(), "j", "k1", token, value, number, kNow);
  }
};

TEST_F(ReadingStoreTest, ABegunReadingStandsWhileFreshAndIsTakenOverAfterTheLease) {
  const std::string first = begun();
  EXPECT_EQ(first.size(), 36u);
  const Job pending = stored("j");
  EXPECT_EQ(pending.content.reading.version, "reading-v1");
  EXPECT_EQ(pending.content.reading.state, "pending");
  EXPECT_EQ(pending.content.reading.language, "zh");
  EXPECT_EQ(pending.content.reading.started_at, kNow);
  // Fresh, with or without retry: the reading stands.
  EXPECT_EQ(got(begin(false, kNow + kReadingLeaseMs - 1)), std::nullopt);
  // Retry does not shorten the lease: one millisecond before its end a pending reading still
  // belongs to its first attempt.
  EXPECT_EQ(got(begin(true, kNow + kReadingLeaseMs - 1)), std::nullopt);
  // 90,000 ms after the last heartbeat: a new attempt, and the old token is stale.
  auto second = got(begin(false, kNow + kReadingLeaseMs));
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, first);
  // The old attempt may still be running after the takeover. Its heartbeat, its finish and its
  // step are each turned away, so it cannot overwrite the work of the second one.
  EXPECT_EQ(save_reading(db(), "j", "k1", first, kNow), Result<bool>(false));
  EXPECT_EQ(finish_reading(db(), "j", "k1", first, ReadingOutcome{}), Result<bool>(false));
  EXPECT_EQ(step(first, Value(1)), Result<bool>(false));
  EXPECT_EQ(save_reading(db(), "j", "k1", *second, kNow + 100'000), Result<bool>(true));
  // The heartbeat sets started_at to its own time, so the 90,000 ms lease now ends at kNow +
  // 190,000 instead of kNow + 180,000.
  EXPECT_EQ(stored("j").content.reading.started_at, kNow + 100'000);
  // Another key always begins anew.
  EXPECT_TRUE(got(begin(false, kNow + 100'000, "k2")).has_value());
}

TEST_F(ReadingStoreTest, FailedBeginsAgainOnlyWithRetryAndReadyNever) {
  std::string token = begun();
  // An outcome with an error ends the reading as failed; without one, as further below, it ends as
  // ready.
  ASSERT_EQ(finish_reading(db(), "j", "k1", token, ReadingOutcome{{}, std::string("boom")}), Result<bool>(true));
  Job job = stored("j");
  EXPECT_EQ(job.content.reading.state, "failed");
  EXPECT_EQ(job.content.reading.error, "boom");
  // The token is cleared on finishing, so no attempt owns the reading any more.
  EXPECT_EQ(job.content.reading.token, std::nullopt);
  // A failed reading is not repeated on its own; it takes an explicit retry.
  EXPECT_EQ(got(begin(false)), std::nullopt);
  auto again = got(begin(true));
  ASSERT_TRUE(again.has_value());
  const std::vector<ReadingPoint> points{{"主题", "摘要", {0, 1}}};
  ASSERT_EQ(finish_reading(db(), "j", "k1", *again, ReadingOutcome{points, std::nullopt}), Result<bool>(true));
  job = stored("j");
  EXPECT_EQ(job.content.reading.state, "ready");
  // The earlier "boom" must not remain beside a successful result.
  EXPECT_EQ(job.content.reading.error, std::nullopt);
  EXPECT_EQ(job.content.reading.points, points);
  EXPECT_EQ(got(begin(false)), std::nullopt);
  EXPECT_EQ(got(begin(true)), std::nullopt);
  // A reading of another version never stands.
  job.content.reading.version = "reading-v0";
  // The reading is ready and the key is the same, so the version alone makes it begin again, even
  // without retry.
  store(job);
  EXPECT_TRUE(got(begin(false)).has_value());
}

TEST_F(ReadingStoreTest, RefusedJobsKeepTheirReading) {
  add_sender_only_source("notify");
  struct Case {
    const char* name;
    std::function<void(Job&)> change;
    const char* text;
  };
  // Each case is refused with a text for its reason: a replay and a deleted job share one, a job
  // from a sender-only source has its own.
  for (const Case& c : {Case{"replay", [](Job& j) { j.replay_of = "other"; }, kReadingUnavailableText},
                        Case{"deleted", [](Job& j) { j.deleted = true; }, kReadingUnavailableText},
                        Case{"sender-only", [](Job& j) { j.source_id = "notify"; }, kReadingSenderOnlyText}}) {
    SCOPED_TRACE(c.name);
    Job job = db_jobs::job_testing::make_job("j");
    c.change(job);
    store(job);
    const std::string before = data("j");
    // Uses retry, the more forceful form, to show that it does not get past the refusal.
    auto refused = begin(true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), c.text);
    EXPECT_EQ(data("j"), before);
  }
  auto missing = begin_reading(db(), "nobody", "k1", "zh", false, kNow);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "任务不存在");
}

TEST_F(ReadingStoreTest, ARunningAttemptStopsQuietlyWhenItsJobIsRestricted) {
  add_sender_only_source("notify");
  for (auto change : std::vector<std::function<void(Job&)>>{[](Job& j) { j.deleted = true; },
                                                            [](Job& j) { j.source_id = "notify"; }}) {
    // Storing a plain "j" again removes the reading and the restriction of the previous round, so
    // begun() gets a new token.
    store(db_jobs::job_testing::make_job("j"));
    const std::string token = begun();
    Job job = stored("j");
    change(job);
    store(job);
    const std::string before = data("j");
    // The token is still the right one here; the job's new state is what stops the attempt. The
    // answer is false and not an error, unlike begin_reading on the same kind of job.
    EXPECT_EQ(save_reading(db(), "j", "k1", token, kNow + 1), Result<bool>(false));
    EXPECT_EQ(step(token, Value(1)), Result<bool>(false));
    EXPECT_EQ(finish_reading(db(), "j", "k1", token, ReadingOutcome{}), Result<bool>(false));
    EXPECT_EQ(data("j"), before);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM reading_steps"), 0);
}

TEST_F(ReadingStoreTest, AStepIsKeptOnceAndHeldToTheJobsBudget) {
  const std::string token = begun();
  EXPECT_EQ(got(reading_step(db(), "j", "k1", 0)), std::nullopt);
  ASSERT_EQ(store_reading_step(db(), "j", "k1", token, Value("first"), 0, kNow + 5), Result<bool>(true));
  // Storing a step also counts as a heartbeat, so a long reading that makes progress keeps its
  // lease.
  EXPECT_EQ(stored("j").content.reading.started_at, kNow + 5);
  // The repeat for number 0 reports success, yet the first value stays. A step is thus written
  // once and can be sent again without harm.
  ASSERT_EQ(step(token, Value("second")), Result<bool>(true));
  EXPECT_EQ(got(reading_step(db(), "j", "k1", 0)), Value("first"));
  EXPECT_EQ(got(reading_step(db(), "j", "k2", 0)), std::nullopt);
  // "\"first\"" holds 7; fill to exactly 2,097,152, then one more is refused.
  const std::int64_t stored_bytes = 7;
  // Sizes count the JSON text, so the two quotes are part of it: 2,097,152 - 7 - 2 = 2,097,143
  // letters, plus 2 quotes and the 7 bytes already stored, gives exactly the budget.
  const Value fill(std::string(static_cast<std::size_t>(kReadingStepBudget - stored_bytes - 2), 'a'));
  ASSERT_EQ(step(token, fill, 1), Result<bool>(true));
  EXPECT_EQ(got(reading_steps_total_bytes(db(), "j")), kReadingStepBudget);
  auto over = step(token, Value(""), 2);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), kReadingBudgetText);
  // The refused step left no row: just numbers 0 and 1 remain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reading_steps"), 2);
  // The steps go with their job.
  ASSERT_TRUE(db().execute("DELETE FROM jobs WHERE id='j'").has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM reading_steps"), 0);
  EXPECT_EQ(got(reading_steps_total_bytes(db(), "j")), 0);
}

}  // namespace
}  // namespace vurn::storage::db_content

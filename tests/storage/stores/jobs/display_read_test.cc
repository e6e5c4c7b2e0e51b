/*
 * Checks what a job looks like when it is read for display, where facts from other tables are
 * added to or replace the stored row. Most tests store a job, add rows for its run, batch or mail,
 * and read it with a fixed time. They cover the delivery time and history taken from playback
 * runs, the fallback to a batch with the same id, and the refusal of hidden mail. The last test
 * makes the read through the database thread.
 */
#include "storage/stores/jobs/display_read.h"

#include "domain/model/event_record.h"
#include "domain/model/source.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/playback/runs.h"
#include "support/service_db_fixture.h"

#include <optional>
#include <string>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using job_testing::make_job;

constexpr std::int64_t kNow = 1'781'524'800'000;

class DisplayReadTest : public job_testing::JobStoreTest {
 protected:
  Result<Job> read(const std::string& id) { return read_job_for_display(db(), id, kNow); }
  void add_run(const std::string& run, const std::string& owner, const std::string& executor,
               std::optional<std::int64_t> completed) {
    // The values go in by position, so their order must follow the table's columns. The text key
    // is made from "hello", the text that make_job gives its jobs.
    auto added = db().execute("INSERT INTO playback_runs VALUES(?1,?2,?3,?4,1,?5,NULL)", run, owner, executor,
                              db_playback::run_text_key("hello"), completed);
    ASSERT_TRUE(added.has_value()) << added.error().message();
  }
  // The batch has a row in external_batches and none in jobs, so a read by its id finds no job.
  void add_batch(const std::string& id) {
    domain::model::Source source;
    source.id = "src";
    source.name = "Hook";
    source.kind = "webhook";
    source.enabled = true;
    source.sensitivity = "normal";
    auto added = db().execute(
        "INSERT INTO external_batches(id,source_id,state,first_at,last_at,due_at,source_json,priority,"
        "request_count) VALUES(?1,'src','collecting',1000,1000,6000,?2,'normal',1)",
        id, domain::json::to_text(source));
    ASSERT_TRUE(added.has_value()) << added.error().message();
  }
  // A completed job played by run "r", whose delivery time was never written.
  Job completed_job(const std::string& id) {
    Job job = make_job(id, "completed");
    job.playback_run_id = "r";
    return job;
  }
};

TEST_F(DisplayReadTest, CompletedJobTakesItsDeliveryTimeFromItsRun) {
  store(completed_job("j"));
  // The run is owned and executed by the job itself and has a completion time, which together let
  // its time 5000 stand as the delivery time.
  add_run("r", "j", "j", 5000);
  auto job = read("j");
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(job->delivered_at, 5000);
  EXPECT_EQ(job->delivery_mode, "audio");
  EXPECT_EQ(job->playback_history.successes, 1u);
  EXPECT_EQ(job->playback_history.last_success, 5000);
  EXPECT_EQ(stored("j").delivered_at, std::nullopt);  // the read writes nothing
  // The success counted above comes from the run at read time; the stored history is still empty.
  EXPECT_EQ(stored("j").playback_history, domain::model::PlaybackHistory{});
}

TEST_F(DisplayReadTest, DeliveryTimeStaysUnsetUnlessEveryConditionHolds) {
  // The defaults describe a run that would give a delivery time. Each case then breaks one
  // condition, so a time that appears points to the condition that was ignored.
  struct Case {
    const char* name;
    void (*change)(Job&);
    std::optional<std::int64_t> run_completed = 5000;
    const char* executor = "j";
  };
  const Case cases[] = {
      {"subtitle only", [](Job& j) { j.delivery_mode = "subtitle_only"; }},
      {"no run", [](Job& j) { j.playback_run_id.clear(); }},
      {"not completed", [](Job& j) { j.status = "queued"; }},
      {"a replay", [](Job& j) { j.replay_of = "orig"; }},
      {"run not completed", [](Job&) {}, std::nullopt},
      {"run of another job", [](Job&) {}, 5000, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Job "j" and run "r" are used again in every case, so both tables are emptied first.
    exec("DELETE FROM jobs; DELETE FROM playback_runs;");
    Job job = completed_job("j");
    c.change(job);
    store(job);
    add_run("r", "j", c.executor, c.run_completed);
    auto shown = read("j");
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_EQ(shown->delivered_at, std::nullopt);
    // Without a delivery time taken from the run, the mode must stay as stored and not become
    // "audio".
    EXPECT_EQ(shown->delivery_mode, job.delivery_mode);
  }
  // A replay carries no history of its own.
  exec("DELETE FROM jobs; DELETE FROM playback_runs;");
  Job replay = make_job("rp", "completed");
  replay.replay_of = "orig";
  store(replay);
  // The run is completed and belongs to the replay, so the empty history is due to replay_of and
  // not to a missing run.
  add_run("r2", "rp", "rp", 7000);
  EXPECT_EQ(read("rp")->playback_history, domain::model::PlaybackHistory{});
}

TEST_F(DisplayReadTest, OnlyAMissingJobFallsBackToItsBatch) {
  add_batch("b");
  auto batch = read("b");
  ASSERT_TRUE(batch) << batch.error().message();
  // The batch is shown in the form of a job that carries the batch's own id.
  EXPECT_EQ(batch->kind, "webhook_batch");
  EXPECT_EQ(batch->id, "b");

  auto missing = read("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");

  // An unreadable job row is that failure, not the batch of the same id.
  exec(R"(INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('b','src','queued',0,0,'{"id":5}'))");
  // The new job row has a number as its id and does not read as a Job. Batch "b" is still there,
  // so a fallback on any error would wrongly succeed.
  auto broken = read("b");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message(), "Query returned no rows");
  EXPECT_NE(broken.error().message(), kJobNotFoundText);

  // With the table gone the database's own error must come through, although the batch could still
  // answer.
  exec("DROP TABLE jobs");
  auto failing = read("b");
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "no such table: jobs");
}

TEST_F(DisplayReadTest, JobOfOnlyHiddenMailIsRefused) {
  domain::model::EventRecord event;
  event.id = "e1";
  event.source_id = "src";
  event.source_kind = "mail";
  // The identity is the key of the mail's ledger row, and the visibility row under the same key is
  // what hides the mail.
  event.mail_identity = "m1";
  event.title = "subject";
  event.body = "body";
  event.priority = "normal";
  event.sensitivity = "normal";
  ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES('e1','src',0,?1)",
                           domain::json::to_text(event))
                  .has_value());
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,analysis_state) "
       "VALUES('m1','a','INBOX',1,1,'pending');"
       "INSERT INTO mail_visibility VALUES('m1','promotion')");
  Job job = make_job("j");
  job.kind = "event";
  // The hidden event is the job's only one, so nothing is left to show and the read is refused as
  // a whole.
  job.event_ids = {"e1"};
  store(job);
  auto hidden = read("j");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message(), "此记录已按邮件类型隐藏，原始邮件仍保留");
}

class DisplayReadThroughTheDatabaseTest : public db_fixture::ServiceDbTest {};

// The job is saved and read in separate calls to the database, and a missing id gives the same
// text as the direct read.
TEST_F(DisplayReadThroughTheDatabaseTest, GetJobAnswersOnTheDatabaseThread) {
  Job job = make_job("j");
  auto body = [job](sqlite::Connection& c) { return save_job(c, job); };
  ASSERT_TRUE(on_db(std::move(body)));
  auto read = run(get_job(db(), "j"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->text, "hello");
  auto missing = run(get_job(db(), "nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");
}

}  // namespace
}  // namespace vurn::storage::db_jobs

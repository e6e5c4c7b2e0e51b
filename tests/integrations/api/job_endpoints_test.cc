/*
 * Checks the JSON that the job and health endpoints return, first on the view functions alone and
 * then over HTTP. The plain tests feed tables of inputs to api_job_view and health_reply, with no
 * server or database. JobEndpointsTest stores one job for the calling source and one for another
 * source before the server starts, so the requests can also show that a caller reaches only its
 * own jobs. Cancelling goes through TestCore, whose switches decide whether the action is refused,
 * changes the job or leaves it as it was.
 */
#include "integrations/api/job_endpoints.h"

#include "domain/json/text_writer.h"
#include "integrations/api/api_fixture.h"
#include "storage/stores/jobs/save_job.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::integrations::api {
namespace {

using domain::model::Job;
using testing::ApiTest;
using testing::error_body;
namespace json = domain::json;

// The history of a job that has not played. Objects are compared as text, so the keys must stand
// in the alphabetical order the expected replies use.
constexpr const char* kNeverPlayed =
    R"({"active_error":null,"active_state":null,"completed_times":[],"earlier_unknown":false,"last_success":null,"successes":0})";

// The creation and update times differ, 1000 and 2000, so a view that mixed them up would not
// match.
Job job_of(std::string id, std::string source, std::string status = "queued") {
  Job job = vurn::testing::test_job(std::move(id), std::move(status), "speak");
  job.source_id = std::move(source);
  job.text = "hello";
  job.created_at = 1000;
  job.updated_at = 2000;
  job.ready_at = 1000;
  return job;
}

TEST(JobViewTest, DeliveryKeysFollowStatusAndMode) {
  struct Case {
    const char* name;
    const char* status;
    std::optional<std::string> mode;
    std::optional<std::int64_t> delivered;
    const char* completed_at;
    const char* delivered_at;
    bool playback_completed;
  };
  // Reading the rows: a completed audio job delivered at 5000 fills both times. With subtitle_only
  // or no mode, delivered_at is still 5000 but completed_at is null, since nothing was spoken. A
  // job still playing shows neither time, although 5000 is stored. playback_completed is true just
  // where completed_at has a value.
  const Case cases[] = {
      {"spoken", "completed", "audio", 5000, "5000", "5000", true},
      {"shown as caption", "completed", "subtitle_only", 5000, "null", "5000", false},
      {"no mode", "completed", std::nullopt, 5000, "null", "5000", false},
      {"completed without a time", "completed", "audio", std::nullopt, "null", "null", false},
      {"not completed", "playing", "audio", 5000, "null", "null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = job_of("j", "hook", c.status);
    job.delivery_mode = c.mode;
    job.delivered_at = c.delivered;
    const json::Object view = api_job_view(job);
    // Compared as JSON text, so a number and null can be checked the same way.
    EXPECT_EQ(json::to_text(view.at("completed_at")), c.completed_at);
    EXPECT_EQ(json::to_text(view.at("delivered_at")), c.delivered_at);
    EXPECT_EQ(view.at("playback_completed").as_bool(), c.playback_completed);
  }
}

TEST(JobViewTest, PlaybackHistoryIsWrittenWithEveryKey) {
  Job job = job_of("j", "hook", "completed");
  // More successes than listed times: 25 against 2. The count must come from its own field and not
  // from the length of the list.
  job.playback_history.successes = 25;
  job.playback_history.last_success = 900;
  job.playback_history.completed_times = {900, 800};
  job.playback_history.active_state = "queued";
  // active_error and earlier_unknown were not set, yet both must appear, as null and false.
  EXPECT_EQ(json::to_text(api_job_view(job).at("playback_history")),
            R"({"active_error":null,"active_state":"queued","completed_times":[900,800],"earlier_unknown":false,"last_success":900,"successes":25})");
}

TEST(HealthReplyTest, MutedAndPausedFlags) {
  constexpr std::int64_t kNow = 1'000'000;
  struct Case {
    const char* name;
    HealthInputs inputs;
    bool muted, paused, temporarily;
  };
  // Each row changes one input from the quiet state, so a wrong flag points at the input that
  // caused it.
  auto inputs = [](bool settings_muted, std::optional<std::int64_t> until, bool output, bool pause,
                   std::string player) {
    HealthInputs in;
    in.settings_muted = settings_muted;
    in.muted_until = until;
    in.output_muted = output;
    in.pause_flag = pause;
    in.player_state = std::move(player);
    return in;
  };
  // With now at 1,000,000, a mute until 4,600,000 is in force and sets both muted and
  // temporarily_muted. A mute until exactly 1,000,000 is already over, so the end time itself is
  // excluded. The setting and the output mute set muted alone. Either the pause flag or the player
  // state "paused" is enough for paused.
  const Case cases[] = {
      {"nothing", inputs(false, std::nullopt, false, false, "idle"), false, false, false},
      {"muted until an hour ahead", inputs(false, kNow + 3'600'000, false, false, "idle"), true, false, true},
      {"muted until an hour ago", inputs(false, kNow - 3'600'000, false, false, "idle"), false, false, false},
      {"muted until now", inputs(false, kNow, false, false, "idle"), false, false, false},
      {"setting muted", inputs(true, std::nullopt, false, false, "idle"), true, false, false},
      {"output muted", inputs(false, std::nullopt, true, false, "idle"), true, false, false},
      {"pause flag", inputs(false, std::nullopt, false, true, "idle"), false, true, false},
      {"player paused", inputs(false, std::nullopt, false, false, "paused"), false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Object reply = health_reply(c.inputs, kNow);
    EXPECT_EQ(reply.at("muted").as_bool(), c.muted);
    EXPECT_EQ(reply.at("paused").as_bool(), c.paused);
    EXPECT_EQ(reply.at("temporarily_muted").as_bool(), c.temporarily);
  }
}

class JobEndpointsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // "hook" is the source that SetUp of the base class registered with the default token, so this
    // job belongs to the caller and the next one does not.
    store(job_of("mine", "hook"));
    store(job_of("theirs", "other"));
    start_server();
  }
  void store(const Job& job) {
    // Saves the job directly instead of through an ingest, which keeps the exact id, status and
    // times that the expected bodies contain.
    auto body = [job](storage::sqlite::Connection& c) { return storage::db_jobs::save_job(c, job); };
    auto saved = on_db(std::move(body));
    ASSERT_TRUE(saved) << saved.error().message();
  }
};

TEST_F(JobEndpointsTest, JobViewOfTheCallersOwnJob) {
  auto reply = get("/v1/jobs/mine");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  // The whole body is compared, so a new or renamed key fails here. The job's text and source id
  // are not part of the reply.
  EXPECT_EQ(reply.body, std::string(R"({"completed_at":null,"created_at":1000,"delivered_at":null,)") +
                            R"("delivery_mode":null,"error":null,"expires_at":null,"handled":false,)" +
                            R"("job_id":"mine","playback_completed":false,"playback_history":)" + kNeverPlayed +
                            R"(,"status":"queued","updated_at":2000,"wait_reason":null})");
  // Another source's job and an unknown one get the same reply.
  for (const char* path : {"/v1/jobs/theirs", "/v1/jobs/none", "/v1/jobs/mi%6Ee%2F"}) {
    // The last path decodes to "mine/", since %6E is n and %2F is a slash, and no job has that id.
    // An identical status and body for all three keeps a caller from learning that another
    // source's job exists.
    auto missing = get(path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.body, error_body("Job not found")) << path;
  }
  EXPECT_EQ(get("/v1/jobs/mi%6Ee").status, 200);  // the segment is percent-decoded
}

TEST_F(JobEndpointsTest, CancelReportsTheJobAsItNowStands) {
  // Sent with the token alone: cancelling needs neither a body nor a Content-Type.
  auto reply = post("/v1/jobs/mine/cancel", "", testing::bearer());
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(reply.body.starts_with(R"({"cancelled":true,"completed_at":null,)")) << reply.body;
  // TestCore writes this status to the stored job, so finding it shows that the reply was built
  // from the job as it stood after the action.
  EXPECT_NE(reply.body.find(R"("status":"cancelled")"), std::string::npos);
  EXPECT_EQ(core_->actions(), std::vector<std::string>{"mine:cancel"});

  auto theirs = post("/v1/jobs/theirs/cancel", "", testing::bearer());
  // Ownership is decided before the core is asked; the action list below would otherwise have
  // grown to 2.
  EXPECT_EQ(theirs.status, 404);
  EXPECT_EQ(theirs.body, error_body("Job not found"));
  EXPECT_EQ(core_->actions().size(), 1u);  // the action never ran

  core_->refuse_actions("任务已结束，无法取消");
  auto refused = post("/v1/jobs/mine/cancel", "", testing::bearer());
  // The core's own text is passed on to the client as the error of a 409.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, error_body("任务已结束，无法取消"));
}

TEST_F(JobEndpointsTest, CancelThatLeavesTheJobInAnotherStatus) {
  core_->keep_status_on_action();
  auto reply = post("/v1/jobs/mine/cancel", "", testing::bearer());
  EXPECT_EQ(reply.status, 200) << reply.body;
  // The action reported success, yet the flag is false: it follows the job's resulting status and
  // not the outcome of the call.
  EXPECT_TRUE(reply.body.starts_with(R"({"cancelled":false,)")) << reply.body;
  EXPECT_NE(reply.body.find(R"("status":"queued")"), std::string::npos);
}

TEST_F(JobEndpointsTest, Health) {
  auto reply = get("/v1/health");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  // The body includes the version, so this text has to change together with it.
  EXPECT_EQ(reply.body,
            R"({"muted":false,"paused":false,"service":"vurn-desktop","status":"ok","temporarily_muted":false,"version":"0.1.0-beta.4"})");
  HealthInputs paused;
  // set_health replaces all the inputs at once; those not set here go back to their defaults.
  paused.player_state = "paused";
  core_->set_health(paused);
  EXPECT_NE(get("/v1/health").body.find(R"("paused":true)"), std::string::npos);
  // Empty headers leave out the token, which get() would otherwise add. Health needs one like the
  // other endpoints.
  auto refused = get("/v1/health", {});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, error_body("Bearer token required"));
}

}  // namespace
}  // namespace vurn::integrations::api

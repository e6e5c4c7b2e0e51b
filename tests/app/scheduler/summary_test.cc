#include "app/scheduler/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/core_harness.h"
#include "app/core/settings_update/settings_update.h"
#include "domain/json/record.h"
#include "support/automation_rule.h"
#include "domain/model/job.h"
#include "integrations/ai/summary_service.h"
#include "integrations/content/pipeline_fixture.h"
#include "support/captured_log.h"
#include "support/chat_service.h"
#include "support/child_process.h"
#include "storage/stores/briefings/backlog.h"
#include "storage/stores/briefings/return_briefing.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/jobs/summary_queue.h"
#include "platform/clock/wall_clock.h"
#include "support/test_clock.h"

namespace vurn::app::scheduler {
namespace {

namespace json = domain::json;
using domain::model::Job;
using domain::model::Source;
using vurn::testing::eventually;

// Every captured log line, one per line.
std::string log_text() {
  std::string text;
  for (const std::string& line : test::CapturedLog::get().take()) text += line + "\n";
  return text;
}

// The summary scheduler, the automation claim, the translation worker and the
// tray's job counts all leave out work while QuietPasses holds.
TEST(QuietPassesTest, HoldsWhileNoRowChangedNothingExpiredAndTheFullPassIsNotDue) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  const QuietPasses until_expiry{7, 50'000, t0 + 5s};
  const QuietPasses change_only{7, std::nullopt, t0 + 5s};
  struct Case {
    const char* name;
    const QuietPasses& quiet;
    std::uint64_t changes;
    std::int64_t now_ms;
    std::chrono::steady_clock::time_point now;
    bool holds;
  };
  const Case cases[] = {
      {"nothing changed", until_expiry, 7, 49'999, t0 + 1s, true},
      {"a row changed", until_expiry, 8, 49'999, t0 + 1s, false},
      {"the expiry came", until_expiry, 7, 50'000, t0 + 1s, false},
      {"no expiry to wait for", change_only, 7, 90'000, t0 + 1s, true},
      {"just before the full pass", change_only, 7, 0, t0 + 5s - 1ms, true},
      {"the full pass is due", change_only, 7, 0, t0 + 5s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.quiet.hold(c.changes, c.now_ms, c.now), c.holds) << c.name;
}

class SummarySchedulerTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    chat_.respond_with([this](const test::RecordedRequest& request) {
      auto chat = test::read_chat_request(request);
      if (!chat || chat->authorization != "Bearer sk-test") return test::ScriptedAnswer::of(400);
      std::function<test::ScriptedAnswer()> fault;
      {
        std::lock_guard lock(mutex_);
        ++requests_;
        fault = fault_;
      }
      if (fault) return fault();
      return test::chat_reply(integrations::content::testing::echo_model(*chat));
    });
    ASSERT_TRUE(open_with(launch())) << "core";
    auto configure = [](core::AppCore& core, std::string url) -> boost::asio::awaitable<void> {
      auto guard = co_await core::await_settings_lock(core.settings);
      if (!guard) co_return;
      guard->settings->summary.base_url = std::move(url);
      guard->settings->summary.model = "gpt-4.1";
    };
    run(configure(*core_, chat_.base_url() + "/v1"));
  }

  // The launch variables the core opens with: the summary key.
  virtual platform::LaunchSnapshot launch() const { return {{"VURN_SUMMARY_API_KEY", "sk-test"}}; }

  void fail_with(std::function<test::ScriptedAnswer()> fault) {
    std::lock_guard lock(mutex_);
    fault_ = std::move(fault);
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  Source source(std::string id, bool debounce = false) {
    Source s;
    s.id = std::move(id);
    s.name = "Build";
    s.kind = "webhook";
    s.enabled = true;
    s.sensitivity = "normal";
    s.summary_enabled = true;
    if (debounce) {
      s.config.set("debounce_enabled", json::Value(true));
      s.config.set("debounce_seconds", json::Value(1));
    }
    store(s);
    return s;
  }
  void store(const Source& s) {
    auto body = [s](storage::sqlite::Connection& c) {
      return c.execute("INSERT OR REPLACE INTO sources(id,data) VALUES(?1,?2)", s.id, json::to_text(s));
    };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  std::string post(const Source& s, std::string title, std::string body,
                   std::optional<std::uint64_t> ttl = domain::model::kDefaultTtlSeconds) {
    domain::model::Incoming in;
    in.title = std::move(title);
    in.body = std::move(body);
    in.ttl_seconds = ttl;
    auto outcome = run(core_->ingest.ensure_running(std::move(in), s, std::nullopt, "event"));
    EXPECT_TRUE(outcome) << outcome.error().message();
    if (!outcome) return {};
    // Due at once rather than after the source's merge window.
    exec("UPDATE jobs SET ready_at=0,data=json_set(data,'$.ready_at',0) WHERE id='" + outcome->job.id + "'");
    return outcome->job.id;
  }
  Job job(const std::string& id) {
    auto body = [id](storage::sqlite::Connection& c) { return c.query_row<std::string>("SELECT data FROM jobs WHERE id=?1", id); };
    auto data = on_db(std::move(body));
    EXPECT_TRUE(data) << data.error().message();
    return data ? json::from_text<Job>(*data).value_or(Job{}) : Job{};
  }
  template <class T>
  T query(std::string sql) {
    auto body = [sql](storage::sqlite::Connection& c) { return c.query_row<T>(sql); };
    auto got = on_db(std::move(body));
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : T{};
  }
  void exec(std::string sql) {
    auto body = [sql](storage::sqlite::Connection& c) { return c.execute_batch(sql); };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  void pass() {
    auto passed = run(summary_step(summary_services(core_), timing_));
    ASSERT_TRUE(passed) << passed.error().message();
  }
  // A pass, then the attempt it started to its end.
  void attempt(const std::string& id) {
    pass();
    EXPECT_TRUE(eventually([&] { return core_->permits.summary->available() == 2; })) << job(id).status.text();
  }

  test::LoopbackHttpServer chat_;
  SummaryTiming timing_;
  std::mutex mutex_;
  std::function<test::ScriptedAnswer()> fault_;
  int requests_ = 0;
};

TEST_F(SummarySchedulerTest, APendingEventIsSummarisedAndQueued) {
  Source s = source("hook");
  const std::string id = post(s, "构建", "构建已经完成。全部检查通过。");
  Job waiting = job(id);
  ASSERT_EQ(waiting.status, "pending_summary");

  attempt(id);
  Job done = job(id);
  EXPECT_EQ(done.status, "queued");
  EXPECT_EQ(done.summary_mode, "ai");
  EXPECT_FALSE(done.text.empty());
  EXPECT_NE(done.text.find("构建已经完成。"), std::string::npos) << done.text;
  EXPECT_EQ(done.summary_retry.attempts, 1u);
  EXPECT_FALSE(done.wait_reason);
  EXPECT_FALSE(done.summary_retry.attempt_id);
  const std::string log = log_text();
  EXPECT_NE(log.find("SUMMARY_ATTEMPT_STARTED attempt="), std::string::npos);
  EXPECT_NE(log.find(" number=1 event_count=1 input_characters=16"), std::string::npos) << log;
  EXPECT_NE(log.find("SUMMARY_ATTEMPT_SUCCEEDED attempt="), std::string::npos);
}

// The core and its database on a clock that the test moves on.
class SummaryOnTestClock : public SummarySchedulerTest {
 protected:
  void SetUp() override {
    clock_ = time_;
    SummarySchedulerTest::SetUp();
  }
  // Moves the clock past the worker's pause and returns once it waits again:
  // one turn of its loop.
  void turn(std::chrono::milliseconds step) {
    const std::uint64_t begun = time_->waits_begun();
    time_->advance(step);
    time_->await_waits(begun + 1);
  }
  std::shared_ptr<vurn::testing::TestClock> time_ = std::make_shared<vurn::testing::TestClock>(platform::unix_now_ms());
};

class QuietSummaryWorkerTest : public SummaryOnTestClock {};

// The worker leaves out passes that would find nothing; what arrives, and
// what only time brings, is still taken up.
TEST_F(QuietSummaryWorkerTest, TheQuietWorkerTakesUpNewJobsAndExpiriesThatComeDue) {
  timing_.pass_pause = std::chrono::milliseconds(20);
  // past the next beat
  const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(2 * timing_.pass_pause);
  core_->tasks->spawn(run_summary_scheduler(summary_services(core_), timing_));
  time_->await_waits(1);  // quiet after its first pass
  const std::uint64_t begun = time_->waits_begun();
  time_->advance(10 * pause);

  // Only the change wakes it: the time that passed started no wait.
  Source s = source("hook");
  const std::string id = post(s, "构建", "构建已经完成。全部检查通过。");
  time_->await_waits(begun + 1);
  EXPECT_EQ(time_->waits_begun(), begun + 1);
  turn(pause);
  EXPECT_TRUE(eventually([&] { return job(id).status == "queued"; })) << job(id).status.text();
  EXPECT_EQ(requests(), 1);

  // A failed job expiring soon, written before the worker goes quiet again:
  // its expiry comes with no further change of the database.
  Job failed = job(id);
  failed.id = "failed-expiring";
  failed.status = "failed";
  failed.summary_retry.failure_kind = "timeout";
  failed.expires_at = time_->now_ms() + 600;
  auto save = [failed](storage::sqlite::Connection& c) { return storage::db_jobs::save_job(c, failed); };
  ASSERT_TRUE(on_db(std::move(save)));
  turn(pause);  // the pass after the change; then quiet until the expiry
  EXPECT_EQ(job("failed-expiring").status, "failed");
  turn(std::chrono::milliseconds(600));  // the expiry wakes it
  turn(pause);                            // and the pass comes on the beat after it
  EXPECT_TRUE(eventually([&] { return job("failed-expiring").status == "expired"; }, std::chrono::seconds(5)))
      << job("failed-expiring").status.text();

  run(core_->begin_stop());
  run(core_->tasks->wait_idle());
}

// Jobs left waiting for what has not changed are not walked again while
// nothing moves; a settings write brings one pass over them, the moment a
// left job waits for takes it up, and its source's summaries turned on
// summarise them. Looks are counted as reads of the wall clock, which each
// visit of a job makes.
TEST_F(QuietSummaryWorkerTest, JobsLeftWaitingAreNotWalkedAgainUntilSomethingTheyWaitForChanges) {
  using namespace std::chrono_literals;
  timing_.pass_pause = 20ms;
  Source off = source("off");
  off.summary_enabled = false;
  store(off);
  constexpr int kParked = 40;
  std::vector<std::string> parked;
  for (int i = 0; i < kParked; ++i) parked.push_back(post(off, "t" + std::to_string(i), "正文" + std::to_string(i) + "。"));
  Source s = source("hook");
  const std::string later = post(s, "构建", "构建已经完成。");
  const std::int64_t due = time_->now_ms() + 300'000;
  exec("UPDATE jobs SET ready_at=" + std::to_string(due) + ",data=json_set(data,'$.ready_at'," + std::to_string(due) +
       ",'$.wait_reason','summary_retry_scheduled') WHERE id='" + later + "'");
  core_->tasks->spawn(run_summary_scheduler(summary_services(core_), timing_));
  auto never = [] { return false; };
  time_->advance_until(never, 100ms, 3s);  // the first passes; then quiet
  for (const std::string& id : parked) ASSERT_EQ(job(id).wait_reason, kSummaryOffText) << id;

  std::uint64_t looked = time_->wall_reads();
  time_->advance_until(never, 1s, 240s);
  EXPECT_LT(time_->wall_reads() - looked, static_cast<std::uint64_t>(kParked)) << "the waiting jobs were walked again";
  EXPECT_EQ(job(later).status, "pending_summary");
  EXPECT_EQ(requests(), 0);

  auto written = [](core::AppCore& core) -> boost::asio::awaitable<void> {
    // The write itself is what the worker learns of; the values stay.
    auto guard = co_await core::await_settings_lock(core.settings);
  };
  looked = time_->wall_reads();
  run(written(*core_));
  auto walked = [&] { return time_->wall_reads() - looked >= static_cast<std::uint64_t>(kParked); };
  time_->advance_until(walked, 100ms, 5s);
  EXPECT_TRUE(walked()) << "a settings write brought no pass";

  auto queued = [&](const std::string& id) { return job(id).status == "queued"; };
  time_->advance_until([&] { return time_->now_ms() >= due - 1000; }, 1s, 120s);
  EXPECT_FALSE(queued(later));
  time_->advance_until([&] { return queued(later); }, 100ms, 30s);
  EXPECT_EQ(job(later).status, "queued") << "its ready time did not wake the worker";

  off.summary_enabled = true;
  store(off);
  auto all_queued = [&] { return std::ranges::all_of(parked, queued); };
  time_->advance_until(all_queued, 100ms, 120s);
  EXPECT_TRUE(all_queued()) << "turning the source's summaries on left its jobs waiting";
  EXPECT_EQ(requests(), kParked + 1);

  run(core_->begin_stop());
  run(core_->tasks->wait_idle());
}

// A pass after a change looks at the due jobs only: jobs waiting for a later
// try are neither read nor visited, however many there are. Visits are
// counted as reads of the wall clock, which each visit of a job makes.
TEST_F(QuietSummaryWorkerTest, APassVisitsTheDueJobsAndNotTheOnesWaitingForALaterTry) {
  Source s = source("hook");
  const std::string due = post(s, "构建", "构建已经完成。");
  const Job template_job = job(due);
  const std::int64_t later = time_->now_ms() + 120'000;
  constexpr int kWaiting = 300;
  auto waiting = [template_job, later](storage::sqlite::Connection& c) -> Result<void> {
    for (int i = 0; i < kWaiting; ++i) {
      Job copy = template_job;
      copy.id = "waiting-" + std::to_string(i);
      copy.created_at -= 1000 + i;  // older, so that a walk in order meets them first
      copy.ready_at = later;
      copy.wait_reason = "summary_retry_scheduled";
      copy.summary_retry.attempts = 1;
      if (auto saved = storage::db_jobs::save_job(c, copy); !saved) return saved;
    }
    return {};
  };
  ASSERT_TRUE(on_db(std::move(waiting)));
  // Both permits held: the pass ends at the due job, with no attempt beside it.
  auto one = core_->permits.summary->try_acquire();
  auto two = core_->permits.summary->try_acquire();
  ASSERT_TRUE(one && two);
  const std::uint64_t before = time_->wall_reads();
  pass();
  EXPECT_LT(time_->wall_reads() - before, static_cast<std::uint64_t>(kWaiting) / 10)
      << "the waiting jobs were walked";
  EXPECT_EQ(job(due).status, "pending_summary");
  EXPECT_EQ(job("waiting-0").summary_retry.attempts, 1u);
}

TEST_F(SummarySchedulerTest, TransientFailuresRetryAfter30sAndThen120sUntilExhausted) {
  Source s = source("hook");
  const std::string id = post(s, "t", "正文。");
  fail_with([] { return test::ScriptedAnswer::of(503); });

  attempt(id);
  Job first = job(id);
  EXPECT_EQ(first.status, "pending_summary");
  EXPECT_EQ(first.wait_reason, "summary_retry_scheduled");
  EXPECT_EQ(first.summary_retry.failure_kind, "unavailable") << first.error.value_or("") << log_text();
  EXPECT_EQ(first.ready_at - first.updated_at, 30000);
  const int after_first = requests();
  EXPECT_GE(after_first, 1);
  EXPECT_NE(log_text().find("SUMMARY_ATTEMPT_FAILED attempt="), std::string::npos);

  pass();  // not due yet
  EXPECT_EQ(requests(), after_first);
  EXPECT_EQ(job(id).summary_retry.attempts, 1u);

  // The 30 s have passed: a second attempt, then 120 s.
  exec("UPDATE jobs SET ready_at=0,data=json_set(data,'$.ready_at',0) WHERE id='" + id + "'");
  attempt(id);
  Job second = job(id);
  EXPECT_GT(requests(), after_first);
  EXPECT_EQ(second.summary_retry.attempts, 2u);
  EXPECT_EQ(second.ready_at - second.updated_at, 120000);

  exec("UPDATE jobs SET ready_at=0,data=json_set(data,'$.ready_at',0) WHERE id='" + id + "'");
  attempt(id);
  Job third = job(id);
  EXPECT_EQ(third.status, "failed");
  EXPECT_EQ(third.wait_reason, "summary_retry_exhausted");
  EXPECT_EQ(third.summary_retry.attempts, 3u);
}

TEST_F(SummarySchedulerTest, ARefusedKeyFailsForAttentionWithoutAnotherRequest) {
  Source s = source("hook");
  const std::string id = post(s, "t", "正文。");
  fail_with([] { return test::ScriptedAnswer::of(401); });
  attempt(id);
  Job failed = job(id);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.wait_reason, "summary_needs_attention");
  EXPECT_EQ(failed.summary_retry.failure_kind, "authentication") << failed.error.value_or("");
  const int made = requests();
  pass();
  pass();
  EXPECT_EQ(requests(), made);
}

// A summary service that no attempt can reach as configured (no model here)
// leaves every waiting job waiting with its text, no try counted and no
// request made, until the configuration changes; then each is summarised.
TEST_F(SummarySchedulerTest, AnUnusableConfigurationLeavesTheBacklogWaitingUntilItChanges) {
  Source s = source("hook");
  const std::vector<std::string> ids = {post(s, "a", "第一条。"), post(s, "b", "第二条。"), post(s, "c", "第三条。")};
  auto set_model = [](core::AppCore& core, std::string model) -> boost::asio::awaitable<void> {
    auto guard = co_await core::await_settings_lock(core.settings);
    if (guard) guard->settings->summary.model = std::move(model);
  };
  run(set_model(*core_, ""));
  pass();
  pass();
  for (const std::string& id : ids) {
    Job waiting = job(id);
    EXPECT_EQ(waiting.status, "pending_summary") << id;
    EXPECT_EQ(waiting.wait_reason, "Summary model is required") << id;
    EXPECT_EQ(waiting.summary_retry.attempts, 0u) << id;
    EXPECT_FALSE(waiting.error) << id;
  }
  EXPECT_EQ(requests(), 0);
  EXPECT_EQ(core_->permits.summary->available(), 2u);

  run(set_model(*core_, "gpt-4.1"));
  auto all_queued = [&] {
    pass();
    return std::ranges::all_of(ids, [&](const std::string& id) { return job(id).status == "queued"; });
  };
  EXPECT_TRUE(eventually(all_queued)) << job(ids.back()).status.text();
  for (const std::string& id : ids) EXPECT_EQ(job(id).summary_retry.attempts, 1u) << id;
  EXPECT_EQ(requests(), 3);
}

// No key anywhere: what the configuration lacks is told by each waiting job.
class KeylessSummaryTest : public SummarySchedulerTest {
 protected:
  platform::LaunchSnapshot launch() const override { return {}; }
};

// The reason a waiting job shows is the one that holds now: a configuration
// mended in part leaves the jobs it parked saying what is still missing, as a
// job posted after the change says.
TEST_F(KeylessSummaryTest, ParkedJobsTakeTheReasonThatHoldsNow) {
  auto set_model = [](core::AppCore& core, std::string model) -> boost::asio::awaitable<void> {
    auto guard = co_await core::await_settings_lock(core.settings);
    if (guard) guard->settings->summary.model = std::move(model);
  };
  Source s = source("hook");
  std::vector<std::string> ids = {post(s, "a", "第一条。"), post(s, "b", "第二条。")};
  run(set_model(*core_, ""));
  pass();
  for (const std::string& id : ids) EXPECT_EQ(job(id).wait_reason, integrations::kSummaryModelRequiredText) << id;

  run(set_model(*core_, "gpt-4.1"));
  pass();
  ids.push_back(post(s, "c", "第三条。"));
  pass();
  for (const std::string& id : ids) {
    const Job waiting = job(id);
    EXPECT_EQ(waiting.status, "pending_summary") << id;
    EXPECT_EQ(waiting.wait_reason, integrations::kSummaryKeyMissingText) << id;
    EXPECT_EQ(waiting.summary_retry.attempts, 0u) << id;
  }
  // Each record keeps its form: only the reason and its time moved.
  const Job first = job(ids.front());
  EXPECT_EQ(json::to_text(first), query<std::string>("SELECT data FROM jobs WHERE id='" + ids.front() + "'"));
  EXPECT_EQ(requests(), 0);

  run(set_model(*core_, ""));
  pass();
  for (const std::string& id : ids) EXPECT_EQ(job(id).wait_reason, integrations::kSummaryModelRequiredText) << id;
}

// With the configuration refusing, one pass over more than a page of due
// jobs gives each its own outcome: every refused job is parked with the
// reason, while the jobs between them expire or take their text.
TEST_F(SummarySchedulerTest, ARefusingPassParksEveryRefusedJobBesideTheOthers) {
  Source s = source("hook");
  Source off = source("off");
  off.summary_enabled = false;
  store(off);
  std::vector<std::string> refused, quiet, expired;
  for (int i = 0; i < 24; ++i) {
    const std::string n = std::to_string(i);
    const std::string id = post(i % 6 == 1 ? off : s, "t" + n, "正文" + n + "。");
    Job waiting = job(id);
    waiting.status = "pending_summary";
    if (i % 6 == 4) waiting.expires_at = platform::unix_now_ms() - 1;
    auto save = [waiting](storage::sqlite::Connection& c) { return storage::db_jobs::save_job(c, waiting); };
    ASSERT_TRUE(on_db(std::move(save)));
    (i % 6 == 1 ? quiet : i % 6 == 4 ? expired : refused).push_back(id);
  }
  auto clear_model = [](core::AppCore& core) -> boost::asio::awaitable<void> {
    auto guard = co_await core::await_settings_lock(core.settings);
    if (guard) guard->settings->summary.model.clear();
  };
  run(clear_model(*core_));
  pass();
  for (const std::string& id : refused) {
    const Job parked = job(id);
    EXPECT_EQ(parked.status, "pending_summary") << id;
    EXPECT_EQ(parked.wait_reason, integrations::kSummaryModelRequiredText) << id;
    EXPECT_EQ(parked.ready_at, storage::db_jobs::kParkedReadyAt) << id;
    EXPECT_EQ(parked.summary_retry.attempts, 0u) << id;
  }
  for (const std::string& id : quiet) EXPECT_EQ(job(id).wait_reason, kSummaryOffText) << id;
  for (const std::string& id : expired) EXPECT_EQ(job(id).status, "expired") << id;
  EXPECT_EQ(requests(), 0);
}

// A key of the launch environment serves the address the user configures:
// moving the address records no origin for it, and an origin recorded
// before does not keep it from the address in force.
TEST_F(SummarySchedulerTest, ALaunchEnvironmentKeyServesTheConfiguredAddress) {
  auto elsewhere = [](core::AppCore& core) -> boost::asio::awaitable<void> {
    auto guard = co_await core::await_settings_lock(core.settings);
    if (guard) guard->settings->summary.base_url = "https://api.example.com/v1";
  };
  run(elsewhere(*core_));
  auto patch = json::parse(R"({"summary":{"model":"gpt-4.1","base_url":")" + chat_.base_url() + R"(/v1"}})");
  ASSERT_TRUE(patch);
  auto saved = run(core::update_settings(*core_, std::move(*patch), std::nullopt));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_FALSE(saved->summary.credential_origin) << *saved->summary.credential_origin;

  Source s = source("hook");
  const std::string first = post(s, "构建", "构建已经完成。");
  attempt(first);
  EXPECT_EQ(job(first).status, "queued") << job(first).error.value_or("") << job(first).wait_reason.value_or("");
  EXPECT_EQ(requests(), 1);

  auto stale = [](core::AppCore& core) -> boost::asio::awaitable<void> {
    auto guard = co_await core::await_settings_lock(core.settings);
    if (guard) guard->settings->summary.credential_origin = "https://api.example.com";
  };
  run(stale(*core_));
  const std::string second = post(s, "部署", "部署已经完成。");
  attempt(second);
  EXPECT_EQ(job(second).status, "queued") << job(second).error.value_or("") << job(second).wait_reason.value_or("");
  EXPECT_EQ(requests(), 2);
}

// Two summarised messages and one still waiting when the user comes back:
// the return briefing is built in timeline mode over all three.
class ReturnTimelineTest : public SummarySchedulerTest {
 protected:
  void SetUp() override {
    SummarySchedulerTest::SetUp();
    Source s = source("hook");
    first_ = post(s, "构建", "构建一已经完成。");
    second_ = post(s, "测试", "测试二已经通过。");
    attempt(first_);  // one pass claims both
    ASSERT_EQ(job(second_).status, "queued");
    third_ = post(s, "部署", "部署三已经上线。");
    exec("INSERT INTO meta VALUES('backlog_pending','true'),('backlog_episode','ep')");
    auto built = run(storage::db_briefings::build_backlog_briefing(core_->db));
    ASSERT_TRUE(built) << built.error().message();
    ASSERT_EQ(built->size(), 1u);
    briefing_ = built->front().id;
    ASSERT_EQ(job(briefing_).status, "pending_summary");
    ASSERT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM briefing_members WHERE episode_id='timeline:ep'"), 3);
    made_ = requests();
  }
  bool pending() {
    auto got = run(storage::db_briefings::timeline_briefing_pending(core_->db));
    EXPECT_TRUE(got) << got.error().message();
    return got.value_or(true);
  }

  std::string first_, second_, third_, briefing_;
  int made_ = 0;
};

TEST_F(ReturnTimelineTest, TheBriefingIsComposedFromItsMembersOnceTheLastIsSummarised) {
  attempt(third_);  // the briefing waits; its last member is summarised
  EXPECT_EQ(job(third_).status, "queued");
  EXPECT_EQ(job(briefing_).status, "pending_summary");
  EXPECT_TRUE(pending());

  pass();
  Job briefing = job(briefing_);
  EXPECT_EQ(briefing.status, "queued");
  EXPECT_EQ(briefing.summary_mode, "timeline");
  EXPECT_FALSE(briefing.wait_reason);
  for (const char* said : {"构建一已经完成。", "测试二已经通过。", "部署三已经上线。"}) {
    EXPECT_NE(briefing.text.find(said), std::string::npos) << said << " in " << briefing.text;
  }
  EXPECT_EQ(requests(), made_ + 1);  // the last member's summary; none for the briefing
  EXPECT_FALSE(pending());
  // The members stay queued; the delivery leaves them to the briefing.
  for (const std::string& id : {first_, second_, third_}) EXPECT_EQ(job(id).status, "queued");
  pass();
  EXPECT_EQ(job(briefing_).updated_at, briefing.updated_at);
}

TEST_F(ReturnTimelineTest, AMemberWhoseSummaryFailsIsDroppedAndTheRestIsComposed) {
  fail_with([] { return test::ScriptedAnswer::of(401); });
  attempt(third_);
  ASSERT_EQ(job(third_).status, "failed");
  EXPECT_EQ(job(briefing_).status, "pending_summary");

  pass();
  Job briefing = job(briefing_);
  EXPECT_EQ(briefing.status, "queued");
  EXPECT_EQ(briefing.event_ids.size(), 2u);
  EXPECT_NE(briefing.title.find('2'), std::string::npos) << briefing.title;
  EXPECT_EQ(briefing.text.find("部署三已经上线。"), std::string::npos) << briefing.text;
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM briefing_members WHERE original_job_id='" + third_ + "'"), 0);
  EXPECT_EQ(requests(), made_ + 1);
}

TEST_F(SummarySchedulerTest, AJobOutOfAttemptsIsExhaustedAtItsClaim) {
  Source s = source("hook");
  const std::string id = post(s, "t", "正文。");
  exec("UPDATE jobs SET data=json_set(data,'$.summary_retry.attempts',3) WHERE id='" + id + "'");
  pass();
  Job failed = job(id);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.wait_reason, "summary_retry_exhausted");
  EXPECT_EQ(failed.summary_retry.failure_kind, "timeout");
  EXPECT_EQ(failed.error, "Provider request timed out");
  EXPECT_EQ(requests(), 0);
}

TEST_F(SummarySchedulerTest, JobsThatMustNotBeSummarisedAreParkedWithTheirText) {
  Source off = source("off");
  off.summary_enabled = false;
  store(off);
  const std::string quiet = post(off, "t", "正文。");
  exec("UPDATE jobs SET status='pending_summary',data=json_set(data,'$.status','pending_summary') WHERE id='" + quiet +
       "'");
  pass();
  EXPECT_EQ(job(quiet).wait_reason, "未启用 AI 整理；消息已保留，不自动播报原文");
  EXPECT_EQ(requests(), 0);
}

// A provider answer that waits until the test lets it go.
class HeldAnswer {
 public:
  HeldAnswer() : let_go_(released_.get_future().share()) {}
  ~HeldAnswer() { release(); }
  void wait() const { let_go_.wait(); }
  void release() { std::call_once(once_, [this] { released_.set_value(); }); }

 private:
  std::promise<void> released_;
  std::shared_future<void> let_go_;
  std::once_flag once_;
};

class SlowSummaryTest : public SummaryOnTestClock {
 protected:
  // The chat answer is held until held_->release(); answered_ counts the
  // answers given.
  void hold_answers() {
    chat_.respond_with([this, held = held_](const test::RecordedRequest& request) {
      auto chat = test::read_chat_request(request);
      {
        std::lock_guard lock(mutex_);
        ++requests_;
      }
      held->wait();
      ++answered_;
      return test::chat_reply(integrations::content::testing::echo_model(*chat));
    });
  }
  void TearDown() override {
    held_->release();
    SummaryOnTestClock::TearDown();
  }
  std::shared_ptr<HeldAnswer> held_ = std::make_shared<HeldAnswer>();
  std::atomic<int> answered_{0};
};

// The provider answers slower than the claim's lease; the attempt renews its
// claim while it waits, so later passes neither time it out nor start another.
TEST_F(SlowSummaryTest, ASlowAnswerKeepsItsClaimByRenewingIt) {
  timing_.lease_ms = 400;
  timing_.heartbeat = std::chrono::milliseconds(20);
  hold_answers();
  Source s = source("hook");
  const std::string id = post(s, "t", "慢速回答。");
  pass();
  EXPECT_EQ(job(id).wait_reason, "summary_in_progress");
  ASSERT_TRUE(eventually([&] { return requests() == 1; }));
  // Three times the lease goes by while the answer is held; each time a
  // heartbeat renews the claim at the new time, and a pass leaves it be.
  for (int lease = 1; lease <= 3; ++lease) {
    SCOPED_TRACE(lease);
    time_->advance(std::chrono::milliseconds(timing_.lease_ms));
    const std::int64_t now = time_->now_ms();
    ASSERT_TRUE(eventually([&] { return job(id).summary_retry.started_at == now; })) << job(id).summary_retry.started_at.value_or(0);
    pass();
    EXPECT_EQ(job(id).wait_reason, "summary_in_progress");
    EXPECT_EQ(requests(), 1);
  }
  held_->release();
  ASSERT_TRUE(eventually([&] { return core_->permits.summary->available() == 2; }));
  Job done = job(id);
  EXPECT_EQ(done.status, "queued");
  EXPECT_EQ(done.summary_retry.attempts, 1u);
  EXPECT_EQ(requests(), 1);
}

// A renewal that finds the claim taken over ends the attempt, while the
// answer is still held, and leaves the job as the new owner holds it.
TEST_F(SlowSummaryTest, ARenewalThatFindsTheClaimGoneEndsTheAttemptQuietly) {
  timing_.heartbeat = std::chrono::milliseconds(20);
  hold_answers();
  Source s = source("hook");
  const std::string id = post(s, "t", "回答。");
  pass();
  ASSERT_TRUE(eventually([&] { return requests() == 1 && !job(id).content.stage_attempt_id.empty(); }));
  exec("UPDATE jobs SET data=json_set(data,'$.summary_retry.attempt_id','someone-else') WHERE id='" + id + "'");
  const Job taken = job(id);
  ASSERT_TRUE(eventually([&] { return core_->permits.summary->available() == 2; }));
  EXPECT_EQ(answered_.load(), 0);  // ended by the renewal, not by the answer
  const Job after = job(id);
  EXPECT_EQ(after.status, "pending_summary");
  EXPECT_EQ(after.summary_retry.attempt_id, "someone-else");
  EXPECT_EQ(after.summary_retry.attempts, taken.summary_retry.attempts);
  EXPECT_EQ(after.error, taken.error);
  EXPECT_EQ(after.text, "");
  EXPECT_EQ(log_text().find("SUMMARY_ATTEMPT_FAILED"), std::string::npos);
  held_->release();
  EXPECT_TRUE(eventually([&] { return answered_.load() == 1; }));
}

// The debounce and expiry of a burst come with the core's clock.
class WebhookBatchTest : public SummaryOnTestClock {
 protected:
  void listen_for_messages() { exec(test::message_rule_row()); }
  std::string state(const std::string& id) {
    return query<std::string>("SELECT state FROM external_batches WHERE id='" + id + "'");
  }
};

TEST_F(WebhookBatchTest, ABurstBecomesOneMergedJobWithOneDispatch) {
  listen_for_messages();
  Source s = source("hook", true);
  // A millisecond between posts: members are merged in their arrival order.
  const std::string id = post(s, "a", "a");
  time_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(post(s, "a", "a"), id);
  time_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(post(s, "b", "b"), id);
  pass();  // not due within the second
  EXPECT_EQ(state(id), "collecting");
  time_->advance(std::chrono::milliseconds(1100));
  fail_with([] { return test::ScriptedAnswer::of(503); });  // the merged job's summary is not the point here
  attempt(id);
  EXPECT_EQ(state(id), "done");
  Job merged = job(id);
  EXPECT_EQ(merged.kind, "webhook_batch");
  EXPECT_EQ(merged.title, "Build · 等待整理");
  EXPECT_EQ(merged.original_text, "a\na\n（相同消息共收到2次）\n\nb\nb");
  EXPECT_EQ(merged.event_ids.size(), 2u);
  // The burst is one message for the automations: the merged job's.
  EXPECT_EQ(query<std::string>("SELECT group_concat(event_id||' '||json_extract(payload_json,'$.data.text'),'|') "
                               "FROM automation_dispatches WHERE event_id LIKE 'message.received:%'"),
            "message.received:batch:" + id + " " + merged.original_text);
}

TEST_F(WebhookBatchTest, ChangedOptionsMergeAtOnceAndExpiredMembersMergeNothing) {
  Source s = source("hook", true);
  s.config.set("debounce_seconds", json::Value(30));
  store(s);
  const std::string changed = post(s, "c", "c");
  pass();
  EXPECT_EQ(state(changed), "collecting");
  s.config.set("debounce_seconds", json::Value(20));
  store(s);
  fail_with([] { return test::ScriptedAnswer::of(503); });
  attempt(changed);
  EXPECT_EQ(state(changed), "done");
  EXPECT_EQ(job(changed).original_text, "c\nc");

  Source other = source("other", true);
  const std::string stale = post(other, "e", "e", 1);
  time_->advance(std::chrono::milliseconds(1100));
  pass();
  EXPECT_EQ(state(stale), "expired");
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM jobs WHERE id='" + stale + "'"), 0);
}

}  // namespace
}  // namespace vurn::app::scheduler

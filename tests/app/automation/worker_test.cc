#include "app/automation/worker.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/core_harness.h"
#include "domain/json/record.h"
#include "storage/database/discarded_result.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/automation/enqueue.h"
#include "storage/stores/automation/records.h"
#include "storage/stores/automation/rules.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/operations/lifecycle.h"
#include "support/captured_log.h"
#include "support/process_group.h"
#include "support/temp_dir.h"

namespace vurn::app::automation {
namespace {

namespace json = domain::json;
namespace db_automation = storage::db_automation;
using domain::model::AutomationRule;
using domain::model::AutomationRun;

class AutomationWorkerTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    auto opened = open_with();
    ASSERT_TRUE(opened) << opened.error().message();
  }
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    CoreHarness::TearDown();
  }
  // Saves a rule running `body` with the test folder as its first argument.
  void add_rule(const std::string& id, const std::string& body) {
    const std::string path = dir_ / (id + ".sh");
    vurn::testing::write_shell_script(path, body);
    AutomationRule r;
    r.id = id;
    r.name = id;
    r.trigger = "message.received";
    r.enabled = true;
    r.executable = path;
    r.args = {dir_.path().string()};
    r.timeout_seconds = 30;
    auto saved = run(db_automation::save_automation_rule(core_->db, r, std::nullopt, std::nullopt));
    ASSERT_TRUE(saved) << saved.error().message();
  }
  void raise() {
    ASSERT_TRUE(run(db_automation::record_automation_event(core_->db, "message.received", std::nullopt,
                                                           json::Value(json::Object{}))));
  }
  std::vector<AutomationRun> runs() {
    auto listed = run(db_automation::list_automation_runs(core_->db, std::nullopt));
    EXPECT_TRUE(listed) << listed.error().message();
    std::vector<AutomationRun> out;
    if (listed) {
      for (auto& entry : *listed) out.push_back(entry.run);
    }
    return out;
  }
  std::vector<std::string> operation_states() {
    std::vector<std::string> states;
    for (const AutomationRun& r : runs()) {
      auto record = run(storage::db_operations::get_operation(core_->db, r.id));
      states.push_back(record && *record ? (*record)->state : "<none>");
    }
    std::sort(states.begin(), states.end());
    return states;
  }
  // Waits (bounded) until `done` holds.
  template <class F>
  bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  std::size_t files_starting(const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with(prefix)) ++count;
    }
    return count;
  }
  // The store's claim, counted in `claims`, which the worker shares: it
  // still claims after the test's body ends, until the core stops it.
  static DispatchClaim counting_claim(std::shared_ptr<std::atomic<int>> claims) {
    return [claims = std::move(claims)](const storage::Database& db)
               -> boost::asio::awaitable<Result<std::optional<db_automation::ClaimedAutomationDispatch>>> {
      auto claimed = co_await db_automation::claim_automation_dispatch(db);
      ++*claims;
      co_return claimed;
    };
  }
  // The test core's services, as the service hands them to the worker.
  AutomationServices services() {
    return {core_->db, {core_, &core_->delivery}, core_->permits.automation, core_->tasks, {core_, &core_->stopping}};
  }
  std::optional<db_automation::ClaimedAutomationDispatch> claim() {
    auto claimed = run(db_automation::claim_automation_dispatch(core_->db));
    EXPECT_TRUE(claimed && *claimed);
    return claimed ? std::move(*claimed) : std::nullopt;
  }
  void run_claimed(db_automation::ClaimedAutomationDispatch dispatch, ScriptRunner script = {}) {
    auto started = [](AutomationServices services, db_automation::ClaimedAutomationDispatch dispatch,
                      ScriptRunner script) -> boost::asio::awaitable<void> {
      auto permit = co_await services.permits->acquire();
      co_await run_automation(services, std::move(dispatch), std::move(permit), std::move(script));
    };
    // On a strand of its own, as the core's task registry runs it.
    auto strand = boost::asio::make_strand(runtime_->executor());
    boost::asio::co_spawn(strand, started(services(), std::move(dispatch), std::move(script)), boost::asio::use_future)
        .get();
  }

  vurn::testing::TempDir dir_;
};

TEST_F(AutomationWorkerTest, ThreeDueDispatchesStartTwoScriptsAndTheThirdAfterAPermit) {
  add_rule("wait", "touch \"$1/started.$$\"; while [ ! -e \"$1/go\" ]; do sleep 0.05; done");
  for (int i = 0; i < 3; ++i) raise();
  ASSERT_TRUE(core_->tasks->spawn(run_automation_worker(services())));
  ASSERT_TRUE(eventually([&] { return files_starting("started.") == 2; }));
  // Both permits are held by the running two, so the worker cannot claim the third.
  EXPECT_EQ(operation_states(), (std::vector<std::string>{"accepted", "running", "running"}));
  EXPECT_EQ(core_->permits.automation->available(), 0u);
  EXPECT_EQ(files_starting("started."), 2u);

  vurn::testing::write_file(dir_ / "go", "");
  ASSERT_TRUE(eventually([&] {
    return operation_states() == std::vector<std::string>{"succeeded", "succeeded", "succeeded"};
  }));
  EXPECT_EQ(files_starting("started."), 3u);
  EXPECT_TRUE(eventually([&] { return core_->permits.automation->available() == 2; }));
}

TEST_F(AutomationWorkerTest, TheOutcomeOfTheScriptIsRecorded) {
  struct Case {
    const char* body;
    const char* state;
    bool success;
    const char* output;
    std::optional<std::string> error;
    bool removed = false;  // the script is gone when the run starts
  };
  const Case cases[] = {
      {"printf a; printf b >&2; exit 3", "failed", false, "ab", "Script exit code: Some(3)"},
      {"printf out; printf err >&2", "succeeded", true, "outerr", std::nullopt},
      {"kill -9 $$", "failed", false, "", "Script exit code: None"},
      {"exit 0", "failed", false, "", "找不到所选脚本，请重新选择", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string id = "r" + std::to_string(++n);
    storage::discard_result("delete_automation_rule", run(storage::db_automation::delete_automation_rule(
                                                          core_->db, "r" + std::to_string(n - 1), std::nullopt)));
    add_rule(id, c.body);
    raise();
    auto claimed = claim();
    ASSERT_TRUE(claimed);
    if (c.removed) std::filesystem::remove(dir_ / (id + ".sh"));
    const std::string run_id = claimed->run.id;
    run_claimed(std::move(*claimed));
    auto stored = run(db_automation::get_automation_run(core_->db, run_id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, c.state);
    EXPECT_EQ(stored->success, c.success);
    EXPECT_EQ(stored->output, c.output);
    EXPECT_EQ(stored->error, c.error);
    EXPECT_TRUE(stored->finished_at);
    auto operation = run(storage::db_operations::get_operation(core_->db, run_id));
    EXPECT_EQ(operation && *operation ? (*operation)->state : "", c.state);
  }
}

TEST_F(AutomationWorkerTest, ACancellationStopsTheRunBeforeOrWhileTheScriptRuns) {
  add_rule("r", "echo $$ > \"$1/pid.$$\"; sleep 300 & sleep 300");
  for (bool before_start : {true, false}) {
    SCOPED_TRACE(before_start ? "before the start" : "while running");
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("pid.")) std::filesystem::remove(entry.path());
    }
    raise();
    auto claimed = claim();
    ASSERT_TRUE(claimed);
    const std::string id = claimed->run.id;
    if (before_start) {
      ASSERT_TRUE(run(storage::db_operations::cancel_operation(core_->db, id)));
    }
    std::atomic<bool> ended{false};
    std::thread runner([&, dispatch = std::move(*claimed)]() mutable {
      run_claimed(std::move(dispatch));
      ended = true;
    });
    int pgid = 0;
    if (!before_start) {
      ASSERT_TRUE(eventually([&] { return files_starting("pid.") == 1; }));
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("pid.")) pgid = std::stoi(name.substr(4));
      }
      ASSERT_TRUE(run(storage::db_operations::cancel_operation(core_->db, id)));
    }
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
    runner.join();
    EXPECT_EQ(files_starting("pid."), before_start ? 0u : 1u);
    if (pgid) {
      EXPECT_TRUE(vurn::testing::group_ends_within(pgid));
    }
    auto stored = run(db_automation::get_automation_run(core_->db, id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, "outcome_unknown");
    EXPECT_EQ(stored->error, db_automation::kStoppedOnRequestText);
  }
}

TEST_F(AutomationWorkerTest, TheWorkerPausesAfterEachClaimAndReportsOnlyFailures) {
  struct Case {
    const char* what;
    Result<std::optional<db_automation::ClaimedAutomationDispatch>> claimed;
    std::chrono::milliseconds pause;
    std::size_t lines;
  };
  std::vector<Case> cases;
  cases.push_back({"stopped store", fail(storage::kDatabaseStoppedText), kClaimFailurePause, 3});
  cases.push_back({"nothing due", std::optional<db_automation::ClaimedAutomationDispatch>(), kIdlePause, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::CapturedLog::get().take();
    core_->stopping = false;
    std::vector<std::chrono::steady_clock::duration> pauses;
    AutomationWorld world;
    world.claim = [&c](const storage::Database&) -> boost::asio::awaitable<decltype(c.claimed)> {
      co_return c.claimed;
    };
    world.pause = [&](std::chrono::steady_clock::duration d) -> boost::asio::awaitable<void> {
      pauses.push_back(d);
      if (pauses.size() == 3) core_->stopping = true;
      co_return;
    };
    run(run_automation_worker(services(), std::move(world)));
    EXPECT_EQ(pauses, std::vector<std::chrono::steady_clock::duration>(3, c.pause));
    std::size_t lines = 0;
    for (const std::string& line : test::CapturedLog::get().take()) {
      if (line == std::string(kAutomationTarget) + " " + kClaimFailedLine) ++lines;
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(core_->permits.automation->available(), 2u);
  }
  core_->stopping = false;
}

TEST_F(AutomationWorkerTest, AnEmptyClaimIsRepeatedOnlyAfterAChangeOrWithinFiveSeconds) {
  // Each entry: what happens during the pause with that number (1-based),
  // and how many claims have run once the worker is past it.
  struct Step {
    const char* what;
    bool write = false;
    std::chrono::steady_clock::duration advance{};
    int claims;
  };
  const std::vector<Step> steps = {
      {"the first claim", false, {}, 1},
      {"nothing changed", false, std::chrono::milliseconds(250), 1},
      {"a row written", true, std::chrono::milliseconds(250), 2},
      {"nothing changed since that claim", false, std::chrono::milliseconds(250), 2},
      // The five seconds count from the last claim, 500 ms in.
      {"just short of the full claim", false, kEmptyClaimAtMost - std::chrono::milliseconds(251), 2},
      {"the full claim is due", false, std::chrono::milliseconds(1), 3},
      {"quiet again", false, std::chrono::milliseconds(250), 3},
  };
  auto clock = std::chrono::steady_clock::now();
  int claims = 0;
  std::size_t pauses = 0;
  std::vector<int> seen;
  AutomationWorld world;
  world.now = [&clock] { return clock; };
  world.claim = [&claims](const storage::Database&)
      -> boost::asio::awaitable<Result<std::optional<db_automation::ClaimedAutomationDispatch>>> {
    ++claims;
    co_return std::nullopt;
  };
  world.pause = [&](std::chrono::steady_clock::duration) -> boost::asio::awaitable<void> {
    seen.push_back(claims);
    if (pauses == steps.size()) {
      core_->stopping = true;
      co_return;
    }
    const Step& step = steps[pauses++];
    if (step.write) {
      auto written = co_await storage::db::set_meta_value(core_->db, "worker_test", std::to_string(pauses));
      EXPECT_TRUE(written);
    }
    clock += step.advance;
  };
  run(run_automation_worker(services(), std::move(world)));
  core_->stopping = false;
  // seen[i]: the claims made before pause i + 1, that is after step i - 1.
  ASSERT_EQ(seen.size(), steps.size() + 1);
  EXPECT_EQ(seen[0], 1);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(steps[i - 1].what);
    EXPECT_EQ(seen[i], steps[i - 1].claims);
  }
}

TEST_F(AutomationWorkerTest, ADispatchQueuedInProcessWakesTheIdleWorker) {
  add_rule("woken", "touch \"$1/ran.$$\"");
  auto claims = std::make_shared<std::atomic<int>>(0);
  AutomationWorld world;
  // The full claim an hour away: only the change itself can bring the claim.
  const auto later = std::chrono::hours(1);
  world.now = [later] { return std::chrono::steady_clock::now() + later; };
  world.claim = counting_claim(claims);
  ASSERT_TRUE(core_->tasks->spawn(run_automation_worker(services(), std::move(world))));
  ASSERT_TRUE(eventually([&] { return claims->load() >= 1; }));
  EXPECT_EQ(files_starting("ran."), 0u);
  raise();
  EXPECT_TRUE(eventually([&] { return files_starting("ran.") == 1; }));
  EXPECT_TRUE(eventually([&] { return operation_states() == std::vector<std::string>{"succeeded"}; }));
}

TEST_F(AutomationWorkerTest, ADispatchQueuedByAnotherConnectionIsClaimedWithinTheFullClaimPeriod) {
  add_rule("other", "touch \"$1/ran.$$\"");
  auto claims = std::make_shared<std::atomic<int>>(0);
  AutomationWorld world;
  world.claim = counting_claim(claims);
  ASSERT_TRUE(core_->tasks->spawn(run_automation_worker(services(), std::move(world))));
  ASSERT_TRUE(eventually([&] { return claims->load() >= 1; }));
  {
    // Rows this connection writes do not move the service's change count.
    auto other = storage::sqlite::Connection::open(std::filesystem::path(data_dir()) / storage::kDatabaseFileName);
    ASSERT_TRUE(other) << other.error().message();
    storage::discard_result("set_busy_timeout", other->set_busy_timeout(std::chrono::seconds(5)));
    auto tx = storage::sqlite::Transaction::begin(*other);
    ASSERT_TRUE(tx) << tx.error().message();
    ASSERT_TRUE(db_automation::enqueue_automation_dispatches(*other, "event-from-elsewhere", "message.received",
                                                             std::nullopt, json::Value(json::Object{})));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_TRUE(eventually([&] { return files_starting("ran.") == 1; }));
}

}  // namespace
}  // namespace vurn::app::automation

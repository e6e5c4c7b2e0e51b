/*
 * Checks the retention worker and its single step against an opened core, mostly with a purge that
 * records its cut-off in place of deleting. A test builds a RetentionTiming, spawns the worker in
 * a task registry, polls the recorded cut-offs to see the passes go by, and stops the registry at
 * the end. The cut-off is reckoned from now_, while the pause between passes is real time or, in
 * RetentionOnTestClockTest, a clock that the test advances. One test keeps the default purge and
 * looks at the rows that remain.
 */
#include "app/scheduler/retention.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/core_harness.h"
#include "app/tasks/task_registry.h"
#include "runtime/oneshot.h"
#include "storage/database/database.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/test_clock.h"

namespace vurn::app::scheduler {
namespace {

using vurn::testing::eventually;

// The two lie 604'800'000 ms apart, seven days of 86'400'000, so the second is the cut-off for the
// first under the seven days a new core keeps.
constexpr std::int64_t kDecember17Noon = 1797508800000;  // 2026-12-17 12:00:00 UTC
constexpr std::int64_t kDecember10Noon = 1796904000000;  // 2026-12-10 12:00:00 UTC

class RetentionWorkerTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    ASSERT_TRUE(open_with()) << "core";
  }
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    CoreHarness::TearDown();
  }

  RetentionServices services() { return {{core_, &core_->settings}, core_->db}; }

  void set_retention_days(std::uint32_t days) {
    auto set = [](core::AppCore& core, std::uint32_t d) -> boost::asio::awaitable<void> {
      auto guard = co_await core::await_settings_lock(core.settings);
      if (guard) guard->settings->retention_days = d;
    };
    run(set(*core_, days));
  }

  // A timing whose purge records its cut-offs and answers `answer`.
  RetentionTiming recording(std::chrono::milliseconds period, std::optional<Error> answer = {}) {
    RetentionTiming timing;
    timing.period = period;
    // Read afresh on each call, so a test can move now_ between passes. The closures hold the
    // fixture itself, so their worker has to stop before it goes.
    timing.now_ms = [this] { return now_.load(); };
    timing.purge = [this, answer](storage::Database, std::int64_t cutoff,
                                  std::int64_t now) -> boost::asio::awaitable<Result<void>> {
      {
        std::lock_guard lock(mutex_);
        cutoffs_.push_back(cutoff);
        nows_.push_back(now);
      }
      if (answer) co_return fail(*answer);
      co_return Result<void>();
    };
    return timing;
  }
  std::shared_ptr<tasks::TaskRegistry> start(RetentionTiming timing) {
    auto registry = std::make_shared<tasks::TaskRegistry>(core_->runtime);
    EXPECT_TRUE(registry->spawn(run_retention(services(), std::move(timing))));
    return registry;
  }
  void stop(const std::shared_ptr<tasks::TaskRegistry>& registry) {
    // The worker loops until aborted, so waiting alone would not end. After the wait no pass is
    // left to add a cut-off while the test reads or clears the list.
    registry->abort_all();
    run(registry->wait_idle());
  }
  std::vector<std::int64_t> cutoffs() {
    std::lock_guard lock(mutex_);
    return cutoffs_;
  }

  std::atomic<std::int64_t> now_{kDecember17Noon};
  std::mutex mutex_;
  std::vector<std::int64_t> cutoffs_;
  std::vector<std::int64_t> nows_;
};

TEST_F(RetentionWorkerTest, PurgesAtOnceThenEachPeriodWithTheSettingOfThatPass) {
  // A long period: the first pass runs at once, without waiting for one.
  auto first = start(recording(std::chrono::hours(1)));
  ASSERT_TRUE(eventually([&] { return cutoffs().size() == 1; }));
  stop(first);

  auto worker = start(recording(std::chrono::milliseconds(200)));
  // The count includes the cut-off of the first worker. Three entries made before the setting
  // changes are what let seen[0] to seen[2] be checked for the old seven days.
  ASSERT_TRUE(eventually([&] { return cutoffs().size() >= 3; }));
  set_retention_days(30);
  now_ += 3'600'000;
  // The days and the clock change in two steps, and a pass between them records a mixed cut-off,
  // hence the wait for the final one: 1797512400000 - 2592000000 = 1794920400000. The LL matters,
  // as 30 * 86'400'000 does not fit a 32-bit int.
  ASSERT_TRUE(eventually([&] { return cutoffs().back() == kDecember17Noon + 3'600'000 - 30 * 86'400'000LL; }));
  stop(worker);
  const auto seen = cutoffs();
  EXPECT_EQ(seen[0], kDecember10Noon);
  EXPECT_EQ(seen[1], kDecember10Noon);
  EXPECT_EQ(seen[2], kDecember10Noon);
}

class RetentionOnTestClockTest : public RetentionWorkerTest {
 protected:
  void SetUp() override {
    clock_ = time_;
    RetentionWorkerTest::SetUp();
  }
  std::shared_ptr<vurn::testing::TestClock> time_ = std::make_shared<vurn::testing::TestClock>();
};

// The period is kept on the core's clock: an hour of it brings the next
// pass, however little real time went by.
TEST_F(RetentionOnTestClockTest, TheNextPassComesWhenTheCoresClockHasMovedOnAPeriod) {
  const std::uint64_t begun = time_->waits_begun();
  auto worker = start(recording(std::chrono::hours(1)));
  // Both conditions are needed: the cut-off is recorded before the worker begins its pause, and an
  // advance made in between would not count towards the hour.
  ASSERT_TRUE(eventually([&] { return cutoffs().size() == 1 && time_->waits_begun() > begun; }));
  time_->advance(std::chrono::hours(1) - std::chrono::milliseconds(1));
  EXPECT_FALSE(eventually([&] { return cutoffs().size() > 1; }, std::chrono::milliseconds(100)));
  time_->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(eventually([&] { return cutoffs().size() == 2; }));
  stop(worker);
}

TEST_F(RetentionWorkerTest, ZeroDaysSendsNoPurge) {
  // Zero turns the purge off; it does not mean a cut-off of now.
  set_retention_days(0);
  auto timing = recording(std::chrono::milliseconds(200));
  for (int pass = 0; pass < 3; ++pass) {
    auto step = run(retention_step(services(), timing));
    EXPECT_TRUE(step);
  }
  EXPECT_TRUE(cutoffs().empty());
}

TEST_F(RetentionWorkerTest, OnlyFailuresOfARunningDatabaseAreLogged) {
  struct Case {
    Error answer;
    const char* line;  // empty: no line
  };
  // A stopped database is told by the kind of its failure, never by its text.
  const std::vector<Case> cases = {
      {Error::stopped(storage::kDatabaseStoppedText), ""},
      {Error::stopped(runtime::kChannelClosedText), ""},
      {Error::stopped("database disk image is malformed"), ""},
      {Error(storage::kDatabaseStoppedText), "RETENTION_FAILED category=storage"},
      {Error("database disk image is malformed"), "RETENTION_FAILED category=storage"},
      {Error("no such table: mail_review_scope_delivery"), "RETENTION_FAILED category=redacted_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.message());
    test::CapturedLog::get().take();
    {
      std::lock_guard lock(mutex_);
      cutoffs_.clear();
    }
    auto registry = start(recording(std::chrono::milliseconds(200), c.answer));
    // The second cut-off proves the first pass complete, log line included. One would not do,
    // since the purge records before it returns its failure.
    ASSERT_TRUE(eventually([&] { return cutoffs().size() >= 2; }));
    stop(registry);
    std::vector<std::string> lines;
    for (const std::string& line : test::CapturedLog::get().take()) {
      if (line.starts_with(kRetentionTarget)) lines.push_back(line.substr(kRetentionTarget.size() + 1));
    }
    if (*c.line) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), c.line);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(RetentionWorkerTest, PurgesADatabaseMadeByTheServiceStartUp) {
  auto add = [](storage::sqlite::Connection& c) {
    return c.execute_batch(
        "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES"
        "('old','local-ui','completed',1000,1000,'{\"kind\":\"speak\"}'),"
        "('new','local-ui','completed',1797508000000,1797508000000,'{\"kind\":\"speak\"}');"
        "INSERT INTO usage_metrics(day,provider,kind,requests) VALUES('2000-01-01','p','k',1);");
  };
  ASSERT_TRUE(on_db(add));
  // The purge stays at its default here, so the step deletes for real. 'new' was made 800 s before
  // now, well inside the seven days; 'old' dates from one second after the epoch.
  RetentionTiming timing;
  timing.now_ms = [] { return kDecember17Noon; };
  auto step = run(retention_step(services(), timing));
  ASSERT_TRUE(step) << step.error().message();
  auto count = on_db([](storage::sqlite::Connection& c) {
    return c.query_row<std::string>("SELECT group_concat(id) FROM jobs WHERE id IN ('old','new')");
  });
  EXPECT_EQ(count.value_or("?"), "new");
  auto usage = on_db([](storage::sqlite::Connection& c) {
    return c.query_row<std::int64_t>("SELECT count(*) FROM usage_metrics");
  });
  // -1 stands for a failed query, which must not pass for an empty table.
  EXPECT_EQ(usage.value_or(-1), 0);
}

TEST(RetentionCutoff, IsSigned) {
  EXPECT_EQ(retention_cutoff(kDecember17Noon, 7), kDecember10Noon);
  // One day before the epoch is negative; an unsigned result would wrap to a huge cut-off that
  // takes in every row.
  EXPECT_EQ(retention_cutoff(0, 1), -86'400'000);
}

}  // namespace
}  // namespace vurn::app::scheduler

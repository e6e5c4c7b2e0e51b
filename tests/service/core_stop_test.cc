// The main task's hold on the service core: the stop parts keep the core
// alive through the stop and the drain, and let all of it go with the
// database handle.

#include "service/core_stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/core/core_harness.h"

namespace vurn::service {
namespace {

using app::core::AppCore;

// Without the harness's captured log: the process keeps no logger, so the
// service logger tests that follow in this binary can install theirs.
class CoreStopTest : public app::core::testing::CoreHarness {
 protected:
  void SetUp() override { runtime::testing::RuntimeTest::SetUp(); }
};

TEST_F(CoreStopTest, KeepsTheCoreThroughTheStopUntilTheDatabaseIsTaken) {
  ASSERT_TRUE(open_with());
  std::weak_ptr<AppCore> weak = core_;
  CoreStop stop(core_stop_parts(core_));
  core_.reset();
  ASSERT_FALSE(weak.expired());

  run(stop.begin_stop());
  ASSERT_FALSE(weak.expired());
  EXPECT_TRUE(weak.lock()->is_stopping());
  EXPECT_TRUE(run(stop.wait_tasks(std::chrono::steady_clock::now() + std::chrono::seconds(3))));
  stop.cancel_playback();
  run(stop.final_fence());
  EXPECT_TRUE(run(stop.collect_mail_credentials()));
  ASSERT_FALSE(weak.expired());

  std::optional<storage::Database> db = stop.take_database();
  ASSERT_TRUE(db);
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(stop.take_database());
  EXPECT_TRUE(run(storage::Database::shutdown(std::move(*db))));
}

TEST_F(CoreStopTest, WithoutACoreEveryStepDoesNothing) {
  CoreStop stop(CoreStopParts{});
  run(stop.begin_stop());
  EXPECT_TRUE(run(stop.wait_tasks(std::chrono::steady_clock::now())));
  stop.cancel_playback();
  run(stop.final_fence());
  EXPECT_TRUE(run(stop.collect_mail_credentials()));
  EXPECT_FALSE(stop.take_database());
}

}  // namespace
}  // namespace vurn::service

/*
 * Exercises the presence actions and the face unlock of the history against a harness whose
 * session, face check and identity store the tests can steer. Requests go through an action table
 * with one fixed caller context, and the effects are read from the shared delivery state. That
 * state also holds the history lock, so a test that locks it changes what later calls in the same
 * test may do.
 */
#include "app/actions/presence_actions.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/core/face_check_harness.h"
#include "app/history/history_guard.h"
#include "domain/json/text_writer.h"
#include "platform/camera/camera_worker.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;

class PresenceActionsTest : public core::testing::FaceCheckHarness {
 protected:
  // The base set-up comes first because `session_` is handed to the world here. The table has to
  // be filled before the first `call`. `session_locked` answers false throughout, so a refusal in
  // these tests has another cause.
  void SetUp() override {
    FaceCheckHarness::SetUp();
    context_.connection_id = "c1";
    context_.alive = std::make_shared<std::atomic<bool>>(true);
    context_.gui = true;
    PresenceWorld world;
    world.system = session_;
    world.history.session_locked = [] { return false; };
    add_presence_actions(table_, world);
  }
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    FaceCheckHarness::TearDown();
  }

  // Folds both outcomes into one string, "ok " plus the JSON answer or the bare failure text, so
  // that a single comparison covers them. `params` must be valid JSON.
  std::string call(const std::string& name, const std::string& params = "{}") {
    router::ActionCall call{core_.get(), &core_->db, &context_};
    auto answer = run(table_.dispatch(call, name, json::parse(params).value()));
    return answer ? "ok " + json::to_text(*answer) : answer.error().message();
  }
  // The action is pasted in unescaped, so it must hold no quote or backslash.
  std::string presence(const std::string& action) { return call("presence_action", R"({"action":")" + action + R"("})"); }

  void lock_history() {
    with_state([](core::DeliveryState& d) { d.history_lock = core::HistoryLock::from_stored_hash("hash"); });
  }
  // Starts from true, so a callback that never ran would read as locked and not as a false unlock.
  // The lock is judged for `context_`, the same caller that `call` uses.
  bool history_locked_for_caller() {
    bool locked = true;
    with_state([&](core::DeliveryState& d) {
      locked = history::is_history_locked(d.history_lock, &context_, std::chrono::steady_clock::now());
    });
    return locked;
  }

  control::RequestContext context_;
  router::ActionTable table_;
};

TEST_F(PresenceActionsTest, NamesAreComparedByteForByte) {
  // "Enroll" fails on its capital and "forget " on its trailing space, while plain "forget" is
  // served in the next test.
  EXPECT_EQ(presence("Enroll"), kUnknownPresenceActionText);
  EXPECT_EQ(presence("forget "), kUnknownPresenceActionText);
  EXPECT_EQ(presence("request_accessibility"), R"(ok {"outcome":"requested"})");
  EXPECT_EQ(presence("request_calendar"), R"(ok {"outcome":"requested"})");
  EXPECT_EQ(presence("open_full_disk_settings"), kCouldNotOpenSettingsText);
  platform::camera::set_camera_permission(3);
  EXPECT_EQ(presence("request_camera"), R"(ok {"outcome":"requested"})");
  EXPECT_EQ(platform::camera::camera_permission_status(), "unknown");
  // Two different failures: "Camera" is not a known pane name, whereas "notification" is accepted
  // as a name and then fails to open.
  EXPECT_EQ(open_windows_settings("Camera").error().message(), kUnknownPaneText);
  EXPECT_EQ(open_windows_settings("notification").error().message(), kCouldNotOpenSettingsText);
}

TEST_F(PresenceActionsTest, ForgetNeedsTheHistoryAndNoRunningOperation) {
  enrol();
  lock_history();
  EXPECT_EQ(presence("forget"), history::kUnlockHistoryFirstText);
  with_state([](core::DeliveryState& d) { d.history_lock = core::HistoryLock::from_stored_hash(std::nullopt); });
  {
    // The guard lives until the closing brace, so the forget after the block finds the operation
    // lock free again. `held` is tested twice: the attempt must not fail, and it must have won the
    // lock.
    auto held = identity_->operation_lock().try_lock();
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(presence("forget"), platform::face::kIdentityServiceBusyText);
  }
  // Neither refusal may have removed anything: the read succeeds and there are still templates.
  auto kept = identity_->owner_templates();
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(presence("forget"), R"(ok {"outcome":"forgotten"})");
  // Forgetting keeps the identity file in place. The later unlock_identity therefore succeeds and
  // reports 0 samples.
  EXPECT_TRUE(std::filesystem::exists(data_dir() / platform::face::kIdentityFile));
  const core::DeliveryState d = delivery();
  EXPECT_EQ(d.presence.state, "unknown");
  EXPECT_EQ(d.presence.reason, kProfileForgottenReason);
  EXPECT_FALSE(d.presence.enrolled);
  EXPECT_EQ(presence("unlock_identity"), R"(ok {"samples":0})");
  EXPECT_EQ(presence("verify").substr(0, 3), "ok ");
}

TEST_F(PresenceActionsTest, UnlockIdentityReloadsTheProfile) {
  enrol();
  EXPECT_EQ(presence("unlock_identity"), R"(ok {"samples":1})");
  const core::DeliveryState d = delivery();
  EXPECT_TRUE(d.presence.enrolled);
  EXPECT_EQ(d.presence.identity_samples, 1u);
  EXPECT_EQ(d.presence.reason, kProfileRestoredReason);
}

TEST_F(PresenceActionsTest, TheFaceUnlockNeedsAnAppliedOwnerFromALiveDesktop) {
  enrol();
  lock_history();
  ASSERT_TRUE(history_locked_for_caller());
  // This accepted unlock is the baseline: the cases below start from the same conditions and spoil
  // one of them.
  EXPECT_EQ(call("unlock_history_face"), "ok null");
  EXPECT_FALSE(history_locked_for_caller());

  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> refused = {
      {"input during the check", [this] { session_->later_idle = 0.2; }},
      {"no gui flag", [this] { context_.gui = false; }},
      {"a stranger", [this] { face_->axis = 9; }},
      {"the lock generation raised meanwhile",
       [this] {
         // Raises the lock while the face check is in progress. The hook blocks until the
         // coroutine has finished, so the runtime needs another thread to run it on. `set_value`
         // stands outside the `if`, so a failed state lock cannot leave the hook waiting forever.
         face_->during = [this] {
           std::promise<void> done;
           auto raise = [](core::AppCore& core, std::promise<void>& done) -> boost::asio::awaitable<void> {
             if (auto state = co_await core.delivery.lock()) (*state)->history_lock.relock();
             done.set_value();
           };
           boost::asio::co_spawn(boost::asio::make_strand(core_->runtime), raise(*core_, done), boost::asio::detached);
           done.get_future().wait();
         };
       }},
  };
  // Conditions are restored before `arrange`, as an earlier case may have changed them. The
  // `during` hook is not among them, so the case that sets it has to stay last.
  for (const Case& c : refused) {
    lock_history();
    session_->reads = 0;
    session_->later_idle = 1e6;
    context_.gui = true;
    face_->axis = 0;
    c.arrange();
    EXPECT_EQ(call("unlock_history_face"), kFaceUnlockFailedText) << c.name;
    EXPECT_TRUE(history_locked_for_caller()) << c.name;
  }
}

}  // namespace
}  // namespace vurn::app::actions

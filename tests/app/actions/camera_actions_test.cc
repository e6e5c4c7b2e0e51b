/*
 * Sends camera actions through a router table, as a call from a GUI connection would arrive, and
 * compares the answers as text. The fixture fills the table after the playback fixture has built
 * the core, and the tests put the delivery state in place under its lock before they call. The
 * camera's generation and permission sit behind free functions and not in the core, so a test
 * compares the generation with a reading it took earlier.
 */
#include "app/actions/camera_actions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/app_core.h"
#include "app/playback/job_actions.h"
#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/camera/camera_worker.h"
#include "support/temp_dir.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;

class CameraActionsTest : public playback::testing::PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    context_.connection_id = "c1";
    context_.alive = std::make_shared<std::atomic<bool>>(true);
    context_.gui = true;
    add_camera_actions(table_);
  }
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    PlaybackTest::TearDown();
  }

  // A success gets the prefix "ok " before its JSON and an error is the bare message, so one
  // string comparison tells the two apart. params must be valid JSON, because the parse result is
  // unwrapped on the spot.
  std::string call(const std::string& name, const std::string& params = "{}") {
    router::ActionCall call{core_.get(), &core_->db, &context_};
    auto answer = run(table_.dispatch(call, name, json::parse(params).value()));
    return answer ? "ok " + json::to_text(*answer) : answer.error().message();
  }

  template <class F>
  void with_state(F f) {
    // The core and f are parameters, not captures: a coroutine keeps its parameters in its own
    // frame, while captures stay in the lambda object.
    auto body = [](core::AppCore& core, F f) -> boost::asio::awaitable<void> {
      auto state = co_await core.delivery.lock();
      if (!state) throw std::runtime_error(state.error().message());
      f(**state);
    };
    run(body(*core_, std::move(f)));
  }

  control::RequestContext context_;
  router::ActionTable table_;
};

TEST_F(CameraActionsTest, APreviewStartsOnlyInAnUnlockedSessionWithoutAVerification) {
  with_state([](core::DeliveryState& d) { d.presence.locked = true; });
  EXPECT_EQ(call("start_camera_preview"), playback::kUnlockComputerText);
  // The lock is lifted in the same step, so the running verification is the one obstacle left.
  with_state([](core::DeliveryState& d) {
    d.presence.locked = false;
    d.verifying = true;
  });
  EXPECT_EQ(call("start_camera_preview"), kVerificationRunningText);
  with_state([](core::DeliveryState& d) {
    EXPECT_FALSE(d.camera_preview_starting);
    EXPECT_FALSE(d.camera_preview_active);
  });
}

TEST_F(CameraActionsTest, AFrameWhileLockedStopsThePreviewAndBadSessionsAreRefused) {
  with_state([](core::DeliveryState& d) { d.presence.locked = true; });
  const auto generation = platform::camera::camera_generation();
  EXPECT_EQ(call("get_camera_frame", R"({"session_id":"s1"})"), kLockedPreviewStoppedText);
  EXPECT_EQ(platform::camera::camera_generation(), generation + 1);
  with_state([](core::DeliveryState& d) { d.presence.locked = false; });
  // The ids are too long (513 characters), hold a control character, or are empty. The C++ text
  // "a\\tb" reaches the JSON as a\tb and is parsed into a real tab.
  for (const std::string& id : {std::string(513, 'a'), std::string("a\\tb"), std::string()}) {
    EXPECT_EQ(call("get_camera_frame", R"({"session_id":")" + id + R"("})"), platform::camera::kInvalidCameraIdText)
        << id.size();
  }
  // A session the camera does not serve: nothing to stop.
  EXPECT_EQ(call("stop_camera_preview", R"({"session_id":"gone"})"), "ok null");
  // Still one step: neither the refused ids nor the stop of an unserved session moved the
  // generation.
  EXPECT_EQ(platform::camera::camera_generation(), generation + 1);
}

TEST_F(CameraActionsTest, PermissionsAnswerTheCameraStateAndTheFixedAccesses) {
  platform::camera::set_camera_permission(2);
  // The settings pages open only where the service's PATH has GNOME Settings.
  vurn::testing::TempDir dir;
  // Copied into a string first, since setenv may invalidate the pointer getenv returned.
  const std::string was = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  EXPECT_EQ(call("get_permissions"),
            R"(ok {"accessibility":true,"camera":"denied","full_disk_access":"not_required",)"
            R"("full_disk_detail":"Windows notification access is requested separately when that source is enabled.",)"
            R"("input_monitoring":true,"settings_available":false})");
  const std::filesystem::path program = dir.path() / "gnome-control-center";
  vurn::testing::write_file(program, "#!/bin/sh\n");
  // With the program now executable on the PATH, the same call answers true, so the lookup is not
  // kept from the first answer.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  EXPECT_NE(call("get_permissions").find(R"("settings_available":true)"), std::string::npos) << call("get_permissions");
  ::setenv("PATH", was.c_str(), 1);
}

}  // namespace
}  // namespace vurn::app::actions

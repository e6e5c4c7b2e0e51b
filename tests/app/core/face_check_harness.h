#pragma once
// A core for the camera checks: its own owner profile (a key of its own),
// a scripted face entry, the process's picture source behind the real
// camera worker, and session readings the test sets: a locked flag and the
// idle seconds of the first and of every later reading.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/core_harness.h"
#include "platform/face/identity_operation.h"
#include "platform/face/owner_identity.h"
#include "platform/system_state.h"
#include "support/camera_session.h"
#include "support/image_sequence_source.h"
#include "support/temp_dir.h"

namespace vurn::app::core::testing {

// Every frame answers the same: one usable face along `axis`, or the
// result given; `during` runs once, on the first frame.
class ScriptedFace final : public platform::face::FaceEmbedder {
 public:
  std::int32_t embed(const std::uint8_t*, std::int32_t, std::int32_t, const char*, const char*, float* embedding,
                     FaceSample* sample, char*, std::int32_t) override {
    std::function<void()> hook;
    {
      std::lock_guard guard(lock);
      hook = std::exchange(during, nullptr);
      ++calls;
    }
    if (hook) hook();
    const int answer = result.load();
    if (answer == 0) {
      sample->face_count = 1;
      std::fill(embedding, embedding + 128, 0.0f);
      embedding[axis.load()] = 1;
    }
    return answer;
  }
  std::atomic<int> result{0};
  std::atomic<int> axis{0};
  std::mutex lock;
  std::function<void()> during;
  int calls = 0;
};

class ScriptedSession final : public platform::SystemState {
 public:
  domain::json::Value read() const override {
    std::lock_guard guard(lock);
    const double idle = reads++ == 0 ? first_idle : later_idle;
    domain::json::Object o{{"locked", domain::json::Value(locked)}, {"idle_seconds", domain::json::Value(idle)}};
    return domain::json::Value(std::move(o));
  }
  mutable std::mutex lock;
  mutable int reads = 0;
  bool locked = false;
  double first_idle = 100;
  double later_idle = 101;  // grows with the time passed: no input
};

class FaceCheckHarness : public CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    ASSERT_TRUE(vurn::testing::camera_session_ready());
    script_ = vurn::testing::process_camera_script();
    ASSERT_TRUE(script_ != nullptr);
    script_->reset();
    const std::string picture =
        vurn::testing::write_picture((dir_.path() / "face.png").string(), 64, 48, 3);
    {
      std::lock_guard guard(script_->lock);
      script_->devices = {{"picture-source-0", "Picture source"}};
      script_->pictures = {picture};
    }
    ::setenv("XDG_DATA_HOME", (dir_.path() / "local").c_str(), 1);
    identity_ = std::make_shared<platform::face::OwnerIdentity>(
        data_dir().string(), platform::DataProtection((dir_.path() / "keys").string()));
    CoreOptions o = options();
    std::filesystem::create_directories(o.resources_dir / "models");
    for (const char* name : {platform::face::kDetectorModel, platform::face::kRecognizerModel}) {
      std::ofstream(o.resources_dir / "models" / name) << "model";
    }
    o.identity = identity_;
    o.face_embedder = face_;
    auto opened = open(std::move(o));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    session_->later_idle = 1e6;
  }

  void enrol(int axis = 0) {
    platform::face::FaceTemplate t{};
    t[axis] = 1;
    auto payload = platform::face::encode_identity_profile({t});
    ASSERT_TRUE(payload);
    ASSERT_TRUE(identity_->save_identity_profile(*payload));
    ASSERT_TRUE(identity_->reload_owner_templates());
  }

  template <class F>
  void with_state(F f) {
    auto body = [](AppCore& core, F f) -> boost::asio::awaitable<void> {
      auto state = co_await core.delivery.lock();
      if (!state) throw std::runtime_error(state.error().message());
      f(**state);
    };
    run(body(*core_, std::move(f)));
  }

  vurn::testing::TempDir dir_;
  std::shared_ptr<vurn::testing::CameraScript> script_;
  std::shared_ptr<platform::face::OwnerIdentity> identity_;
  std::shared_ptr<ScriptedFace> face_ = std::make_shared<ScriptedFace>();
  std::shared_ptr<ScriptedSession> session_ = std::make_shared<ScriptedSession>();
};

}  // namespace vurn::app::core::testing

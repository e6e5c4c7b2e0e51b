#pragma once
// Opens AppCore the way the service does: a real data directory in a
// temporary folder, its protected environment document with its own key,
// the launch variables the test gives, a real database file and the audio
// thread over a stand-in sound system. A fixture that sets clock_ before
// opening runs the core and its database on that clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/core/app_core.h"
#include "app/playback/fake_audio_output.h"
#include "runtime/clock.h"
#include "runtime/runtime_fixture.h"
#include "storage/database/database.h"
#include "support/captured_log.h"
#include "support/env_fixture.h"

namespace vurn::app::core::testing {

class CoreHarness : public runtime::testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    test::CapturedLog::get().take();
  }
  void TearDown() override {
    close();
    RuntimeTest::TearDown();
  }

  CoreOptions options(platform::LaunchSnapshot launch = {}) {
    CoreOptions o;
    o.data_dir = env_.data_dir();
    o.resources_dir = std::filesystem::path(env_.data_dir()).parent_path() / "resources";
    o.logs_dir = std::filesystem::path(env_.data_dir()) / "logs";
    o.environment = env_.open(std::move(launch));
    o.audio_output = [s = sound_] { return std::make_unique<playback::FakeOutput>(s); };
    o.clock = clock_;
    return o;
  }

  // Opens the core; its error text on failure.
  Result<std::shared_ptr<AppCore>> open(CoreOptions o) {
    auto opened = run(AppCore::open(std::move(o)));
    if (opened) core_ = *opened;
    return opened;
  }
  Result<std::shared_ptr<AppCore>> open_with(platform::LaunchSnapshot launch = {}) {
    return open(options(std::move(launch)));
  }

  // A copy of the delivery state, taken under its mutex.
  DeliveryState delivery() {
    auto copy = [](AppCore& core) -> boost::asio::awaitable<DeliveryState> {
      auto state = co_await core.delivery.lock();
      if (!state) throw std::runtime_error(state.error().message());
      co_return **state;
    };
    return run(copy(*core_));
  }

  // Drops the core and waits for its database thread.
  void close() {
    if (!core_) return;
    storage::Database db = core_->db;
    core_.reset();
    EXPECT_TRUE(run(storage::Database::shutdown(std::move(db))));
  }

  template <class Body>
  auto on_db(Body body) {
    return run(core_->db.call(std::move(body)));
  }

  std::filesystem::path data_dir() const { return env_.data_dir(); }

  storage::EnvFixture env_;
  std::shared_ptr<playback::FakeSoundSystem> sound_ = std::make_shared<playback::FakeSoundSystem>();
  std::shared_ptr<AppCore> core_;
  std::shared_ptr<const runtime::Clock> clock_;  // null: the system's
};

}  // namespace vurn::app::core::testing

#pragma once
// A core opened on a temporary directory for the player and job actions,
// with jobs stored by the test, a session the test declares unlocked or
// locked, a fixed clock and the delivery state set up by the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/core/core_harness.h"
#include "app/playback/action_context.h"
#include "domain/json/record.h"
#include "domain/json/value.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "storage/stores/jobs/save_job.h"
#include "support/test_job.h"

namespace vurn::app::playback::testing {

class FixedSystemState final : public platform::SystemState {
 public:
  explicit FixedSystemState(domain::json::Value state) : state_(std::move(state)) {}
  domain::json::Value read() const override { return state_; }

 private:
  domain::json::Value state_;
};

inline domain::json::Value session(bool locked) {
  domain::json::Object object;
  object.emplace("locked", domain::json::Value(locked));
  return domain::json::Value(std::move(object));
}

class PlaybackTest : public core::testing::CoreHarness {
 protected:
  static constexpr std::int64_t kNow = 1'800'000'000'000;

  // The launch variables the core opens with.
  virtual platform::LaunchSnapshot launch() const { return {}; }

  void SetUp() override {
    CoreHarness::SetUp();
    auto opened = open_with(launch());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    domain::model::Source local;  // the built-in source, when start-up has not made it
    local.id = std::string(domain::model::kLocalUiSourceId);
    local.name = "本机";
    local.kind = "local";
    local.enabled = true;
    auto made = on_db([text = domain::json::to_text(local)](storage::sqlite::Connection& c) {
      return c.execute("INSERT OR IGNORE INTO sources(id,data) VALUES('local-ui',?1)", text);
    });
    ASSERT_TRUE(made.has_value()) << made.error().message();
  }

  core::AppCore& core() { return *core_; }

  ActionContext context(bool locked = false) const {
    return ActionContext{std::make_shared<FixedSystemState>(session(locked)), [] { return kNow; }, std::nullopt};
  }

  static domain::model::Job job(std::string id, std::string status = "queued", std::string kind = "speak") {
    auto out = vurn::testing::test_job(std::move(id), std::move(status), std::move(kind));
    out.source_id = "local-ui";
    out.title = "标题";
    out.text = "你好";
    out.created_at = out.updated_at = out.ready_at = 1000;
    return out;
  }
  void store(const domain::model::Job& stored_job) {
    auto saved = on_db([stored_job](storage::sqlite::Connection& c) { return storage::db_jobs::save_job(c, stored_job); });
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }
  domain::model::Job stored(const std::string& id) {
    auto data = on_db([id](storage::sqlite::Connection& c) {
      return c.query_row<std::string>("SELECT data FROM jobs WHERE id=?1", id);
    });
    EXPECT_TRUE(data.has_value()) << id;
    auto parsed = domain::json::from_text<domain::model::Job>(data.value_or(""));
    EXPECT_TRUE(parsed.has_value()) << id;
    return parsed.value_or(domain::model::Job{});
  }
  std::int64_t count(const std::string& sql) {
    return on_db([sql](storage::sqlite::Connection& c) { return c.query_row<std::int64_t>(sql); }).value_or(-1);
  }

  // Runs `change` on the delivery state under its mutex.
  template <class F>
  auto with_state(F change) {
    return run([](core::AppCore& c, F f) -> boost::asio::awaitable<decltype(f(std::declval<core::DeliveryState&>()))> {
      auto state = co_await c.delivery.lock();
      if (!state) std::abort();
      co_return f(**state);
    }(core(), std::move(change)));
  }
  // The job the player holds as current item, as the delivery worker sets it.
  void make_current(const std::string& id, const std::string& status = "playing") {
    with_state([&](core::DeliveryState& s) {
      s.player.job_id = id;
      s.player.status = status;
      return 0;
    });
  }

  static std::string error_of(const Result<void>& done) { return done ? std::string("<ok>") : done.error().message(); }
};

}  // namespace vurn::app::playback::testing

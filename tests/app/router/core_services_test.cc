// The router over a real AppCore opened the way the service opens it.

#include "app/router/core_services.h"

#include <gtest/gtest.h>

#include "app/history/history_guard.h"
#include "app/router/router.h"
#include "app/core/core_harness.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"

namespace vurn::app::router {
namespace {

namespace json = domain::json;

class CoreServicesTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    ASSERT_TRUE(open_with());
    services_ = std::make_shared<CoreServices>(core_, nullptr);
    table_.add<Action::player_action>([](const ActionCall& call, ActionParams) -> boost::asio::awaitable<ActionResult> {
      EXPECT_NE(call.core, nullptr);
      co_return json::Value();
    });
    router_ = std::make_unique<Router>(*services_, table_, RouterSettings{"vurn_owner", false, nullptr});
    context_.connection_id = "conn-1";
    context_.alive = std::make_shared<std::atomic<bool>>(true);
  }
  void TearDown() override {
    router_.reset();
    services_.reset();
    CoreHarness::TearDown();
  }

  std::string answer(std::string method, std::string_view params = "null", std::optional<std::string> key = {}) {
    control::ControlRequest r;
    r.method = std::move(method);
    r.params = *json::parse(params);
    r.request_key = std::move(key);
    auto a = run(router_->handle_request(r, context_));
    return a ? "ok " + json::to_text(*a) : a.error().code + ": " + a.error().message;
  }
  template <class Change>
  void change_delivery(Change change) {
    auto body = [&](core::AppCore& c) -> boost::asio::awaitable<void> {
      auto state = co_await c.delivery.lock();
      EXPECT_TRUE(state);
      if (state) change(**state);
    };
    run(body(*core_));
  }

  std::shared_ptr<CoreServices> services_;
  ActionTable table_;
  std::unique_ptr<Router> router_;
  control::RequestContext context_;
};

TEST_F(CoreServicesTest, HistoryPasswordLocksEachConnectionUntilItUnlocks) {
  EXPECT_EQ(answer("operations.list", "{}"), R"(ok {"items":[],"next":null})");
  change_delivery([](core::DeliveryState& s) { s.history_lock = core::HistoryLock::from_stored_hash("$argon2id$x"); });
  EXPECT_EQ(answer("operations.list", "{}"), "history_locked: Unlock history on this connection");
  EXPECT_FALSE(run(router_->history_unlocked(context_)));

  change_delivery([&](core::DeliveryState& s) {
    history::grant_history_unlock(s.history_lock, &context_, std::chrono::steady_clock::now());
  });
  EXPECT_EQ(answer("operations.list", "{}"), R"(ok {"items":[],"next":null})");
  run(router_->release_connection("conn-1"));
  EXPECT_EQ(answer("operations.list", "{}"), "history_locked: Unlock history on this connection");
}

TEST_F(CoreServicesTest, StatusDiagnosticsAndStop) {
  const std::string status = answer("service.status");
  EXPECT_TRUE(status.find(R"("protocol":1)") != std::string::npos) << status;
  EXPECT_TRUE(status.find(R"("workers_enabled":false)") != std::string::npos) << status;
  EXPECT_TRUE(status.find(R"("state":"ready")") != std::string::npos) << status;

  const std::string diagnostics = answer("diagnostics.get");
  EXPECT_TRUE(diagnostics.starts_with(R"(ok {"api_bound":null,"api_running":false,"capabilities":{)")) << diagnostics;
  EXPECT_TRUE(diagnostics.find(R"("data_dir":")" + data_dir().string() + "\"") != std::string::npos) << diagnostics;

  EXPECT_EQ(answer("service.open_gui"), "gui_unavailable: GUI client unavailable or user session inactive");
  EXPECT_EQ(answer("service.stop"), R"(ok {"state":"stopping"})");
  EXPECT_TRUE(core_->is_stopping());
  EXPECT_EQ(answer("player_action", R"({"action":"pause"})", "p1"), "service_stopping: Service is stopping");
  EXPECT_TRUE(answer("service.status").find(R"("state":"stopping")") != std::string::npos);
}

TEST_F(CoreServicesTest, ThePlayingJobIsLinked) {
  change_delivery([](core::DeliveryState& s) {
    s.player.status = "playing";
    s.player.job_id = "job-9";
  });
  const std::string paused = answer("player_action", R"({"action":"pause"})", "p1");
  EXPECT_TRUE(paused.find(R"("resources":[{"id":"job-9","kind":"job","relation":"observed_target"}])") !=
              std::string::npos)
      << paused;
}

TEST_F(CoreServicesTest, SettingsAndCredentialStatusAreReadUnderTheHistoryGuard) {
  auto plant = [](core::AppCore& c) -> boost::asio::awaitable<void> {
    auto guard = co_await core::await_settings_lock(c);
    if (guard) guard->settings->calendar_ics_url = "https://cal.example/a.ics";
  };
  run(plant(*core_));
  const std::string settings = answer("settings.get");
  EXPECT_TRUE(settings.starts_with(R"(ok {"revision":)")) << settings;
  EXPECT_NE(settings.find(R"("settings":{"agents":)"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("calendar_ics_url"), std::string::npos) << settings;

  const std::string secrets = answer("secrets.status");
  EXPECT_NE(secrets.find(R"("summary":{"configured":false,"origin":"missing","revision":)"), std::string::npos)
      << secrets;

  change_delivery([](core::DeliveryState& s) { s.history_lock = core::HistoryLock::from_stored_hash("$argon2id$x"); });
  EXPECT_EQ(answer("settings.get"), "history_locked: Unlock history on this connection");
  EXPECT_EQ(answer("secrets.status"), "history_locked: Unlock history on this connection");
}

}  // namespace
}  // namespace vurn::app::router

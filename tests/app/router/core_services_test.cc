// The router over a real AppCore opened the way the service opens it.

#include "app/router/core_services.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include "app/actions/playback_actions.h"
#include "app/actions/settings_actions.h"
#include "app/core/core_harness.h"
#include "app/history/history_guard.h"
#include "app/local_api/core_access.h"
#include "app/router/router.h"
#include "app/scheduler/delivery_services.h"
#include "app/scheduler/summary_services.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/url/url_origin.h"
#include "integrations/api/job_endpoints.h"

namespace vurn::app::router {
namespace {

namespace json = domain::json;

// Puts a router on the harness's core and calls handle_request directly, so requests meet the
// router's own checks without a socket. The router is built from the services and the action
// table, and the services are given a copy of the core pointer, so anything that wants the core to
// close must first drop both.
class CoreServicesTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    ASSERT_TRUE(open_with());
    services_ = std::make_shared<CoreServices>(core_, nullptr);
    actions::add_settings_actions(table_);
    actions::add_playback_actions(table_);
    // This action only checks that it was handed a core and answers null, so what the tests see
    // around a player_action comes from the router and not from playback.
    table_.add<Action::player_action>([](const ActionCall& call, ActionParams) -> boost::asio::awaitable<ActionResult> {
      EXPECT_NE(call.core, nullptr);
      co_return json::Value();
    });
    router_ = std::make_unique<Router>(*services_, table_, RouterSettings{"vurn_owner", false, nullptr});
    context_.connection_id = "conn-1";
    context_.alive = std::make_shared<std::atomic<bool>>(true);
  }
  // Takes things down in the reverse order of SetUp: the router before the services it was built
  // from, and those before the harness closes the core.
  void TearDown() override {
    router_.reset();
    services_.reset();
    CoreHarness::TearDown();
  }

  // Takes the parameters as JSON text, which must be valid because the parse result is used
  // unchecked. The request key and the expected revision stay unset unless a test gives them.
  static control::ControlRequest request(std::string method, std::string_view params = "null",
                                         std::optional<std::string> key = {},
                                         std::optional<std::uint64_t> expected = {}) {
    control::ControlRequest r;
    r.method = std::move(method);
    r.params = *json::parse(params);
    r.request_key = std::move(key);
    r.expected_revision = expected;
    return r;
  }
  // Folds both outcomes into one string, "ok " with the JSON or "code: message", so one comparison
  // covers either. It cannot pass an expected revision; tests that need one build the request
  // themselves.
  std::string answer(std::string method, std::string_view params = "null", std::optional<std::string> key = {}) {
    auto a = run(router_->handle_request(request(std::move(method), params, std::move(key)), context_));
    return a ? "ok " + json::to_text(*a) : a.error().code + ": " + a.error().message;
  }
  // Reads the revision through secrets.status, so history must not be locked when it is called.
  // After a failed answer it returns 0 and the test is already marked as failed.
  std::uint64_t credential_revision(std::string_view name) {
    auto status = run(router_->handle_request(request("secrets.status"), context_));
    EXPECT_TRUE(status);
    return status ? status->find(name)->find("revision")->as_unsigned() : 0;
  }
  template <class Change>
  void change_delivery(Change change) {
    // The coroutine reaches change through this lambda object and not through its own frame, so
    // the lambda has to live until the coroutine is done. Running it to the end below, while body
    // is still in scope, ensures that.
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
  // No password is checked in this test: a stored hash is enough to lock the history, and the
  // unlock is granted directly further down.
  change_delivery([](core::DeliveryState& s) { s.history_lock = core::HistoryLock::from_stored_hash("$argon2id$x"); });
  EXPECT_EQ(answer("operations.list", "{}"), "history_locked: Unlock history on this connection");
  EXPECT_FALSE(run(router_->history_unlocked(context_)));

  change_delivery([&](core::DeliveryState& s) {
    // The grant is made for the address of context_, the very object that answer hands to the
    // router. A copy of the context would have another address.
    history::grant_history_unlock(s.history_lock, &context_, std::chrono::steady_clock::now());
  });
  EXPECT_EQ(answer("operations.list", "{}"), R"(ok {"items":[],"next":null})");
  // Releasing the connection takes the grant with it, so the same context is locked out again, as
  // a new connection would be.
  run(router_->release_connection("conn-1"));
  EXPECT_EQ(answer("operations.list", "{}"), "history_locked: Unlock history on this connection");
}

// The stop comes near the end because the core does not go back to ready afterwards; checks that
// need a running service belong before it.
TEST_F(CoreServicesTest, StatusDiagnosticsAndStop) {
  const std::string status = answer("service.status");
  EXPECT_TRUE(status.find(R"("protocol":1)") != std::string::npos) << status;
  EXPECT_TRUE(status.find(R"("workers_enabled":false)") != std::string::npos) << status;
  EXPECT_TRUE(status.find(R"("state":"ready")") != std::string::npos) << status;
  EXPECT_TRUE(status.find(R"("reasons":{})") != std::string::npos) << status;

  const std::string diagnostics = answer("diagnostics.get");
  // Comparing the start of the answer also fixes the order of its first keys: api_bound,
  // api_running, capabilities.
  EXPECT_TRUE(diagnostics.starts_with(R"(ok {"api_bound":null,"api_running":false,"capabilities":{)")) << diagnostics;
  EXPECT_TRUE(diagnostics.find(R"("data_dir":")" + data_dir().string() + "\"") != std::string::npos) << diagnostics;

  EXPECT_EQ(answer("service.open_gui"), "gui_unavailable: GUI client unavailable or user session inactive");
  EXPECT_EQ(answer("service.stop"), R"(ok {"state":"stopping"})");
  EXPECT_TRUE(core_->is_stopping());
  // Once stopping, the service refuses an action but still answers service.status, so a client can
  // see why.
  EXPECT_EQ(answer("player_action", R"({"action":"pause"})", "p1"), "service_stopping: Service is stopping");
  EXPECT_TRUE(answer("service.status").find(R"("state":"stopping")") != std::string::npos);
}

TEST_F(CoreServicesTest, ThePlayingJobIsLinked) {
  change_delivery([](core::DeliveryState& s) {
    s.player.status = "playing";
    s.player.job_id = "job-9";
  });
  // No row exists for job-9 and the action answers null, so the link can only come from the
  // player's current item in the delivery state. The relation is observed_target because the
  // action did not create the job.
  const std::string paused = answer("player_action", R"({"action":"pause"})", "p1");
  EXPECT_TRUE(paused.find(R"("resources":[{"id":"job-9","kind":"job","relation":"observed_target"}])") !=
              std::string::npos)
      << paused;
}

TEST_F(CoreServicesTest, SettingsAndCredentialStatusAreReadUnderTheHistoryGuard) {
  // Writes the calendar address straight into the settings in memory under their lock, so the test
  // does not depend on the action that saves settings.
  auto plant = [](core::AppCore& c) -> boost::asio::awaitable<void> {
    auto guard = co_await core::await_settings_lock(c.settings);
    if (guard) guard->settings->calendar_ics_url = "https://cal.example/a.ics";
  };
  run(plant(*core_));
  const std::string settings = answer("settings.get");
  EXPECT_TRUE(settings.starts_with(R"(ok {"revision":)")) << settings;
  EXPECT_NE(settings.find(R"("settings":{"agents":)"), std::string::npos) << settings;
  // Looks for the field name and not the address, so an emptied or masked entry would fail as
  // well. The check before it shows that the other settings are present.
  EXPECT_EQ(settings.find("calendar_ics_url"), std::string::npos) << settings;

  const std::string secrets = answer("secrets.status");
  EXPECT_NE(secrets.find(R"("summary":{"configured":false,"origin":"missing","revision":)"), std::string::npos)
      << secrets;

  // The same two reads that just succeeded are now refused, so the lock alone makes the
  // difference.
  change_delivery([](core::DeliveryState& s) { s.history_lock = core::HistoryLock::from_stored_hash("$argon2id$x"); });
  EXPECT_EQ(answer("settings.get"), "history_locked: Unlock history on this connection");
  EXPECT_EQ(answer("secrets.status"), "history_locked: Unlock history on this connection");
}

// Each save names the revision it was based on. If that is 5, the first save to get through moves
// it to 6, and the other three, still expecting 5, are answered with configuration_conflict.
TEST_F(CoreServicesTest, OfConcurrentCredentialSavesUnderOneRevisionExactlyOneSucceeds) {
  // The origin is taken from the summary address in the current settings, so that a save is not
  // turned down for naming another address.
  const std::string origin = *domain::url::url_origin(run(core_->settings.copy())->summary.base_url);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Read afresh in each round, because the winner of the round before has raised it by one.
    const std::uint64_t revision = credential_revision("summary");
    std::vector<control::ControlRequest> saves;
    // Each save has its own value and request key, such as save-2-3 for round 2 and save 3, so the
    // router sees four rivals and not one request sent again.
    for (int i = 0; i < 4; ++i) {
      const std::string suffix = std::to_string(round) + "-" + std::to_string(i);
      saves.push_back(request("secrets.set",
                              R"({"name":"summary","value":"sk-)" + suffix + R"(","expected_origin":")" + origin +
                                  R"("})",
                              "save-" + suffix, revision));
    }
    auto all = [&]() -> boost::asio::awaitable<std::vector<control::RouterAnswer>> {
      using namespace boost::asio::experimental::awaitable_operators;
      // The && operator runs the four requests side by side and resumes when all have finished. A
      // refusal is an ordinary answer here and does not cancel the others. The requests live in
      // saves, outside the coroutine, until run returns.
      auto [a, b, c, d] = co_await (router_->handle_request(saves[0], context_) &&
                                    router_->handle_request(saves[1], context_) &&
                                    router_->handle_request(saves[2], context_) &&
                                    router_->handle_request(saves[3], context_));
      co_return std::vector<control::RouterAnswer>{a, b, c, d};
    };
    int succeeded = 0;
    for (const control::RouterAnswer& answered : run(all())) {
      // Which save wins is left open, since that depends on scheduling; only the number of winners
      // is fixed.
      if (answered) {
        ++succeeded;
        continue;
      }
      EXPECT_EQ(answered.error().code, "configuration_conflict") << answered.error().message;
    }
    EXPECT_EQ(succeeded, 1);
    // A rise of exactly one shows that the refused saves did not move the revision either.
    EXPECT_EQ(credential_revision("summary"), revision + 1);
  }
}

TEST_F(CoreServicesTest, ASpokenTextListsTheEventAndTheJobItCreated) {
  auto spoken = run(router_->handle_request(request("submit_speech", R"({"text":"测试"})", "speak-1"), context_));
  ASSERT_TRUE(spoken) << spoken.error().message;
  const json::Value& job = *spoken->find("value");
  const std::string event_id = job.find("event_ids")->as_array().at(0).as_string();
  // The event is expected before the job. Both ids come from the answer itself, so the test does
  // not depend on how they are made.
  const std::string expected = R"([{"id":")" + event_id + R"(","kind":"event","relation":"created"},{"id":")" +
                               job.find("id")->as_string() + R"(","kind":"job","relation":"created"}])";
  EXPECT_EQ(json::to_text(*spoken->find("operation")->find("resources")), expected);

  // Reading the list again through operations.list shows that it was kept with the operation and
  // not just added to the first answer.
  const std::string listed = answer("operations.list", R"({"limit":1})");
  EXPECT_NE(listed.find(R"("resources":)" + expected), std::string::npos) << listed;
}

// Health and service status answer from memory: while the database thread
// is held, and a holder of the delivery mutex and a settings writer each
// wait on it, both answer at once; what those writers changed shows once
// they let go.
TEST_F(CoreServicesTest, HealthAndStatusAnswerWhileTheDatabaseThreadIsBusy) {
  using namespace std::chrono_literals;
  auto access = local_api::local_api_core(core_);
  auto health = [&] {
    // Each check runs on its own strand and is waited for from the test thread, so a request that
    // gets stuck shows up as a timeout.
    auto inputs = boost::asio::co_spawn(boost::asio::make_strand(core_->runtime), access->health_inputs(),
                                        boost::asio::use_future);
    EXPECT_EQ(inputs.wait_for(2s), std::future_status::ready) << "health waited";
    // Returns before get(), which would block for as long as the database thread is held, and that
    // thread is released only further down in this same test.
    if (inputs.wait_for(0s) != std::future_status::ready) return std::string("timeout");
    return json::to_text(json::Value(integrations::api::health_reply(inputs.get(), 0)));
  };
  // Kept as a named object for the whole test, so it is still there if a request outlasts the
  // two-second wait.
  const control::ControlRequest status_request = request("service.status");
  auto status = [&] {
    auto answer = boost::asio::co_spawn(boost::asio::make_strand(core_->runtime),
                                        router_->handle_request(status_request, context_), boost::asio::use_future);
    EXPECT_EQ(answer.wait_for(2s), std::future_status::ready) << "service.status waited";
    if (answer.wait_for(0s) != std::future_status::ready) return std::string("timeout");
    auto got = answer.get();
    return got ? json::to_text(*got) : got.error().message;
  };

  std::promise<void> release;
  // A shared future can be copied into the database callback, which a plain future cannot.
  std::shared_future<void> held = release.get_future().share();
  std::promise<void> entered;
  // Occupies the database thread: the callback reports that it has started and then waits until
  // the test releases it.
  auto holding = boost::asio::co_spawn(boost::asio::make_strand(core_->runtime),
                                       core_->db.call([held, &entered](storage::sqlite::Connection&) -> Result<int> {
                                         entered.set_value();
                                         held.wait();
                                         return 0;
                                       }),
                                       boost::asio::use_future);
  // Without this wait the writers' calls could reach the database thread first and finish, and the
  // answers below would prove nothing about a busy one.
  entered.get_future().wait();

  std::promise<void> delivery_held;
  std::promise<void> settings_held;
  // Keeps the delivery mutex while it waits for the database, since state lives until the
  // coroutine ends. The lambda captures nothing and gets what it needs as parameters, which the
  // coroutine keeps in its own frame.
  auto delivery_writer = [](core::AppCore& c, std::promise<void>& locked) -> boost::asio::awaitable<void> {
    auto state = co_await c.delivery.lock();
    // Signals before looking at the result, so a failed lock cannot leave the test waiting for
    // ever. The flag is set only after the signal, but the reads below expect the old value either
    // way.
    locked.set_value();
    if (!state) co_return;
    (*state)->paused = true;
    (void)co_await c.db.call([](storage::sqlite::Connection&) -> Result<int> { return 0; });
  };
  // The same pattern for the settings: muted is changed in memory and the lock is kept across the
  // database call.
  auto settings_writer = [](core::AppCore& c, std::promise<void>& locked) -> boost::asio::awaitable<void> {
    auto guard = co_await core::await_settings_lock(c.settings);
    locked.set_value();
    if (!guard) co_return;
    guard->settings->muted = true;
    (void)co_await c.db.call([](storage::sqlite::Connection&) -> Result<int> { return 0; });
  };
  auto delivery_done = boost::asio::co_spawn(boost::asio::make_strand(core_->runtime),
                                             delivery_writer(*core_, delivery_held), boost::asio::use_future);
  auto settings_done = boost::asio::co_spawn(boost::asio::make_strand(core_->runtime),
                                             settings_writer(*core_, settings_held), boost::asio::use_future);
  // Both writers hold their locks; their database calls queue behind the held one.
  delivery_held.get_future().wait();
  settings_held.get_future().wait();

  const std::string busy_health = health();
  // Both flags still read false, although the writers have the locks in hand: a change becomes
  // visible to these readers only when its writer lets go.
  EXPECT_NE(busy_health.find(R"("muted":false,"paused":false)"), std::string::npos) << busy_health;
  const std::string busy_status = status();
  EXPECT_NE(busy_status.find(R"("protocol":1)"), std::string::npos) << busy_status;
  EXPECT_NE(busy_status.find(R"("state":"ready")"), std::string::npos) << busy_status;

  // The checks above use EXPECT and do not return, so this line is reached even after one has
  // failed.
  release.set_value();
  // All three have to finish before the second reading; only then have both writers let go of
  // their locks.
  EXPECT_EQ(holding.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(delivery_done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(settings_done.wait_for(10s), std::future_status::ready);
  const std::string after = health();
  EXPECT_NE(after.find(R"("muted":true,"paused":true)"), std::string::npos) << after;
}

// The workers hold these records for as long as they run: each record alone
// keeps the core alive, and the core closes with its last copy.
TEST_F(CoreServicesTest, TheSchedulersServiceRecordsKeepTheCoreAlive) {
  using Record = std::function<std::shared_ptr<const void>(const std::shared_ptr<core::AppCore>&)>;
  // A shared_ptr<const void> still destroys the object as its real type, so records of different
  // types fit in one list.
  const std::vector<Record> records = {
      [](const auto& c) { return std::make_shared<scheduler::SummaryServices>(scheduler::summary_services(c)); },
      [](const auto& c) { return std::make_shared<scheduler::DeliveryServices>(scheduler::delivery_services(c)); },
  };
  // The services were given the core pointer too. While they exist the core could not close, and
  // the last check in the loop would fail whatever the record did.
  router_.reset();
  services_.reset();
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The first round uses the core from SetUp. That one is closed by the end of the round, so the
    // next round opens its own.
    if (!core_) {
      ASSERT_TRUE(open_with()) << i;
    }
    // The weak pointer watches the core without keeping it alive.
    const std::weak_ptr<core::AppCore> weak = core_;
    // This handle is taken while the core still exists, because the database is shut down through
    // it after the core is gone.
    storage::Database db = core_->db;
    std::shared_ptr<const void> held = records[i](core_);
    // From here on the record holds the only copy the test knows of: the core must survive this
    // line and end with held.reset() below.
    core_.reset();
    EXPECT_FALSE(weak.expired()) << i;
    held.reset();
    EXPECT_TRUE(weak.expired()) << i;
    // Shuts the database down before the next round opens another core.
    EXPECT_TRUE(run(storage::Database::shutdown(std::move(db)))) << i;
  }
}

}  // namespace
}  // namespace vurn::app::router

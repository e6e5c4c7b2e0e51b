// The coding-agent methods through the service's router over a real core.

#include "app/actions/agent_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/core/core_harness.h"
#include "app/router/core_services.h"
#include "app/router/release_table.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/agent.h"
#include "domain/model/job.h"
#include "platform/clock/wall_clock.h"
#include "storage/stores/agents/identity.h"
#include "storage/stores/jobs/load_job.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;

// The counter is atomic, so changed() may run on another thread than the test that reads it.
struct CountingHost : core::HostHooks {
  void changed() override { calls.fetch_add(1); }
  std::atomic<int> calls{0};
};

// Repeats one hex digit 64 times, so that tests can tell ids apart by a single letter: hex('a') is
// 64 times "a".
std::string hex(char c) { return std::string(64, c); }

// A signal as the hook command sends it, at the current time.
std::string signal_json(std::string_view kind, char turn, char event, std::int64_t offset_ms = 0) {
  // Project and session are the same in each signal, so signals that differ in turn or event still
  // belong to one agent session. A negative offset puts the signal in the past: -130000 is 130
  // seconds ago.
  return R"({"client":"codex","kind":")" + std::string(kind) + R"(","project":"shop","project_id":")" + hex('a') +
         R"(","session":")" + hex('b') + R"(","turn":")" + hex(turn) + R"(","event_id":")" + hex(event) +
         R"(","occurred_at":)" + std::to_string(platform::unix_now_ms() + offset_ms) + "}";
}

// Sends requests to a router built over an opened core and compares the answers as text. State
// that no request here can set up, such as locks and preferences, is changed directly in the core
// under its own locks.
class AgentRequestsTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    core::CoreOptions o = options();
    // Set before the core is opened; the test keeps its own pointer so that it can read the count
    // afterwards.
    o.host = host_;
    auto opened = open(std::move(o));
    ASSERT_TRUE(opened) << opened.error().message();
    services_ = std::make_unique<router::CoreServices>(core_, nullptr);
    // The router works on the services object and the action table, so both must outlive it.
    router_ = std::make_unique<router::Router>(*services_, table_, router::RouterSettings{"owner", false, nullptr});
    context_.connection_id = "c1";
    // The flag is shared, not copied: storing false in `alive_` later also ends the connection
    // that this context stands for.
    context_.alive = alive_;
  }
  void TearDown() override {
    // Torn down in the reverse of the order in SetUp: the router uses the services, and the
    // services use the core that the harness takes down last.
    router_.reset();
    services_.reset();
    CoreHarness::TearDown();
  }

  control::RouterAnswer answer(std::string method, const std::string& params) {
    control::ControlRequest r;
    r.jsonrpc = "2.0";
    r.id = json::Value(1);
    r.method = std::move(method);
    // The parse result is dereferenced unchecked, so `params` must be valid JSON text; bad
    // requests are tested with well-formed JSON of the wrong shape.
    r.params = *json::parse(params);
    return run(router_->handle_request(r, context_));
  }
  // Success becomes the JSON text and failure becomes "code: message", so one string comparison
  // covers both outcomes.
  static std::string text_of(const control::RouterAnswer& a) {
    return a ? json::to_text(*a) : a.error().code + ": " + a.error().message;
  }
  // `text` is raw JSON placed after the signal and has to bring its own comma, as in
  // ,"text":"Build passed".
  std::string receive(const std::string& signal, const std::string& text = "") {
    return text_of(answer("agent.receive", R"({"signal":)" + signal + text + "}"));
  }
  domain::model::Job job(const std::string& id) {
    auto loaded = on_db([id](storage::sqlite::Connection& c) { return storage::db_jobs::load_job(c, id); });
    // A failed load is reported here and an empty Job returned, so the test goes on to its own
    // comparisons without reading a missing value.
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded ? *loaded : domain::model::Job{};
  }
  template <class Change>
  void with_state(Change change) {
    // The change is passed as a parameter because a coroutine copies its parameters into its
    // frame, whereas captures stay in the lambda object and must be kept alive separately.
    auto body = [](core::AppCore& core, Change change) -> boost::asio::awaitable<void> {
      auto state = co_await core.delivery.lock();
      if (state) change(**state);
    };
    run(body(*core_, change));
  }
  // Edits the settings value in memory under the write lock; nothing is written to the database
  // here.
  template <class Change>
  void with_settings(Change change) {
    auto body = [](core::AppCore& core, Change change) -> boost::asio::awaitable<void> {
      auto held = co_await core.settings.lock.write();
      if (held) change(core.settings.value);
    };
    run(body(*core_, change));
  }

  std::shared_ptr<CountingHost> host_ = std::make_shared<CountingHost>();
  router::ActionTable table_ = router::release_action_table();
  std::unique_ptr<router::CoreServices> services_;
  std::unique_ptr<router::Router> router_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  control::RequestContext context_;
};

// The first signal makes a queued job and one change notice. Sending it again names the same job,
// and a second event for the turn already finished is stale; neither notifies the host again.
TEST_F(AgentRequestsTest, ASignalBecomesAQueuedJobOnce) {
  with_settings([](domain::model::Settings& s) { s.output_language = "en"; });
  // Built once and reused, because signal_json reads the clock: a second call could give the same
  // event id another time and so other content.
  const std::string finished = signal_json("finished", 'c', '1');
  auto first = answer("agent.receive", R"({"signal":)" + finished + "}");
  ASSERT_TRUE(first) << text_of(first);
  ASSERT_TRUE(first->find("job_id")->is_string()) << text_of(first);
  const std::string job_id = first->find("job_id")->as_string();
  const domain::model::Job spoken = job(job_id);
  EXPECT_EQ(spoken.status, "queued");
  // The spoken name carries the first six characters of the project id, which is all "a" here, and
  // not the project name "shop".
  EXPECT_EQ(spoken.text, "Codex · aaaaaa finished this turn.");
  EXPECT_EQ(host_->calls.load(), 1);

  EXPECT_EQ(receive(finished), R"({"accepted":true,"duplicate":true,"job_id":")" + job_id + "\"}");
  EXPECT_EQ(receive(signal_json("finished", 'c', '2')), R"({"accepted":false,"stale":true})");
  EXPECT_EQ(host_->calls.load(), 1);
}

TEST_F(AgentRequestsTest, ReceiveRefusesBadRequestsAndSignals) {
  const std::string report = signal_json("report", 'c', '1');
  struct Case {
    const char* name;
    std::string params;
    const char* expected;
  };
  // Requests of the wrong shape answer invalid_params; well-formed signals that are refused on
  // their content or age answer delivery_failed. The cases all use event id '1', and the report
  // accepted afterwards uses it again, so a refused signal must not have claimed the id.
  const Case cases[] = {
      {"no params", "null", "invalid_params: Invalid agent request"},
      {"unknown member", R"({"signal":)" + report + R"(,"text":"x","extra":1})", "invalid_params: Invalid agent request"},
      {"unknown kind", R"({"signal":)" + signal_json("waiting", 'c', '1') + "}", "invalid_params: Invalid agent request"},
      {"expired", R"({"signal":)" + signal_json("finished", 'c', '1', -130000) + "}",
       "delivery_failed: Invalid, expired or conflicting agent notification"},
      {"report without text", R"({"signal":)" + report + "}",
       "delivery_failed: Invalid, expired or conflicting agent notification"},
      {"finished with text", R"({"signal":)" + signal_json("finished", 'c', '1') + R"(,"text":"done"})",
       "delivery_failed: Invalid, expired or conflicting agent notification"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(answer("agent.receive", c.params)), c.expected) << c.name;

  // The same event id with other content is refused by the store.
  EXPECT_EQ(receive(report, R"(,"text":"Build passed")").substr(0, 27), R"({"accepted":true,"job_id":")");
  EXPECT_EQ(receive(report, R"(,"text":"Build failed")"),
            "delivery_failed: Invalid, expired or conflicting agent notification");

  // "{}" is no valid request for agent.receive or agent.dismiss, yet the answer is about the
  // connection: liveness is checked before the parameters.
  alive_->store(false);
  for (const char* method : {"agent.receive", "agent.permissions", "agent.dismiss", "agent.focus"}) {
    EXPECT_EQ(text_of(answer(method, "{}")), "unauthenticated: Live control connection required") << method;
  }
}

// A permission request of turn 'a' becomes an urgent job. When turn 'b' starts in the same session
// the question is out of date, so its job is cancelled and leaves the player.
TEST_F(AgentRequestsTest, ANewTurnCancelsTheWaitingPermission) {
  auto asked = answer("agent.receive", R"({"signal":)" + signal_json("permission", 'a', '1') + "}");
  ASSERT_TRUE(asked && asked->find("job_id")->is_string()) << text_of(asked);
  const std::string job_id = asked->find("job_id")->as_string();
  EXPECT_EQ(job(job_id).priority, "urgent");
  // The permission is being spoken when the user answers it in the agent.
  with_state([&](core::DeliveryState& s) {
    // The player is set by hand, so the test covers a job already being spoken and not just one
    // waiting in the queue.
    s.player.job_id = job_id;
    s.player.status = "playing";
  });
  // A started signal is accepted but has nothing to say, hence a job_id of null.
  EXPECT_EQ(receive(signal_json("started", 'b', '2')), R"({"accepted":true,"job_id":null})");
  EXPECT_EQ(job(job_id).status, "cancelled");
  EXPECT_NE(delivery().player.job_id, job_id);
}

// The answer is the preferences as long as nothing is locked; either lock alone turns all three
// permissions off without touching the preferences.
TEST_F(AgentRequestsTest, PermissionsFollowThePreferencesAndTheLocks) {
  // Null parameters are accepted here, unlike in agent.receive.
  EXPECT_EQ(text_of(answer("agent.permissions", "null")), R"({"playback":false,"presence":false,"reminders":false})");
  with_settings([](domain::model::Settings& s) {
    s.agents.mcp_playback = true;
    s.agents.mcp_reminders = true;
  });
  EXPECT_EQ(text_of(answer("agent.permissions", "{}")), R"({"playback":true,"presence":false,"reminders":true})");

  with_state([](core::DeliveryState& s) { s.presence.locked = true; });
  EXPECT_EQ(text_of(answer("agent.permissions", "{}")), R"({"playback":false,"presence":false,"reminders":false})");
  with_state([](core::DeliveryState& s) {
    // The presence lock is opened again first, so that the refusal below can only come from the
    // history lock.
    s.presence.locked = false;
    s.history_lock.password = "$argon2id$stored";
    s.history_lock.locked = true;
  });
  EXPECT_EQ(text_of(answer("agent.permissions", "{}")), R"({"playback":false,"presence":false,"reminders":false})");
}

// Both methods need a context marked as the desktop and an open history. They differ on an unknown
// id: dismissing it succeeds with nothing to do, while focusing it is an invalid request.
TEST_F(AgentRequestsTest, DismissAndFocusAreForTheUnlockedDesktop) {
  const std::string unknown = R"({"id":")" + hex('9') + R"("})";
  EXPECT_EQ(text_of(answer("agent.dismiss", unknown)), "history_locked: Unlock VURN to manage agent preferences");
  EXPECT_EQ(text_of(answer("agent.focus", unknown)), "history_locked: Unlock VURN to manage agent preferences");

  context_.gui = true;
  EXPECT_EQ(text_of(answer("agent.dismiss", unknown)), R"({"ok":true})");
  EXPECT_EQ(text_of(answer("agent.focus", unknown)), "invalid_params: Invalid agent request");
  // No parameters, no id, an id that is too short and an id that is not a string.
  for (const char* bad : {"null", "{}", R"({"id":"abc"})", R"({"id":7})"}) {
    EXPECT_EQ(text_of(answer("agent.dismiss", bad)), "invalid_params: Invalid agent request") << bad;
  }

  const std::string signal = signal_json("input", 'a', '1');
  auto asked = answer("agent.receive", R"({"signal":)" + signal + "}");
  ASSERT_TRUE(asked && asked->find("job_id")->is_string()) << text_of(asked);
  const std::string job_id = asked->find("job_id")->as_string();
  auto signal_record = json::from_text<domain::model::Signal>(signal);
  ASSERT_TRUE(signal_record);
  // The answer to agent.receive holds only the job id, while agent.dismiss wants the activity id,
  // so the test derives it from the same signal with the store's own function.
  const std::string activity = storage::db_agents::agent_event_identity(*signal_record, std::nullopt).id;
  // Receiving the signal may already have notified the host, so only the difference made by the
  // dismissal is compared.
  const int before = host_->calls.load();
  EXPECT_EQ(text_of(answer("agent.dismiss", R"({"id":")" + activity + R"("})")), R"({"ok":true})");
  EXPECT_EQ(job(job_id).status, "cancelled");
  EXPECT_EQ(host_->calls.load(), before + 1);

  // With the history locked, even the desktop context is refused.
  with_state([](core::DeliveryState& s) {
    s.history_lock.password = "$argon2id$stored";
    s.history_lock.locked = true;
  });
  EXPECT_EQ(text_of(answer("agent.dismiss", unknown)), "history_locked: Unlock VURN to manage agent preferences");
}

}  // namespace
}  // namespace vurn::app::actions

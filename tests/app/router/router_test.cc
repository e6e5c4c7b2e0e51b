// The router over a real database file, with write actions registered by the
// test through the action table.

#include "app/router/router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/health/health_report.h"
#include "app/history/history_guard.h"
#include "app/router/release_table.h"
#include "control/event_bus.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "runtime/timer.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/save_job.h"
#include "support/captured_log.h"
#include "support/service_db_fixture.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"
#include "support/test_job.h"
#include "storage/database/step_watch.h"

namespace vurn::app::router {
namespace {

namespace json = domain::json;
using namespace std::chrono_literals;

// The core as the router sees it, over the test's database.
class TestCore final : public ServiceCore {
 public:
  // Keeps a reference, so the database has to outlive this object.
  explicit TestCore(const storage::Database& db) : db_(db) {}

  const storage::Database& database() const override { return db_; }
  bool stopping() const override { return stopping_.load(); }
  boost::asio::awaitable<void> begin_stop() override {
    // Sets the flag and nothing more. Later requests see it through stopping(), which is how a
    // test brings the router into its stopping state.
    stopping_.store(true);
    co_return;
  }
  void notify_changed() override { notified.fetch_add(1); }
  boost::asio::awaitable<Result<void>> history_unlocked(const control::RequestContext&) override {
    // Guard calls are counted only while lock_at_guard is above 0, because the && stops early
    // otherwise. With lock_at_guard 2 and guards 0, the first call passes and the second one sets
    // locked, so that same call is refused by the next line. The history then stays locked until
    // the test clears the flag.
    if (lock_at_guard.load() > 0 && ++guards == lock_at_guard.load()) locked.store(true);
    if (locked.load()) co_return fail(history::kUnlockHistoryFirstText);
    co_return Result<void>{};
  }
  boost::asio::awaitable<void> release_connection(const control::ConnectionId&) override { co_return; }
  boost::asio::awaitable<std::optional<std::string>> playing_job() override { co_return playing; }
  boost::asio::awaitable<json::Value> health_report(bool workers) override {
    // Runs the real report function over a few hand-made inputs, so that service.status can be
    // tested without a full core.
    health::HealthInputs inputs;
    inputs.host_status = json::Value(json::Object{{"native_shell_enabled", json::Value(false)}});
    inputs.workers_enabled = workers;
    inputs.stopping = stopping_.load();
    co_return health::health_report(inputs);
  }
  boost::asio::awaitable<json::Value> diagnostics() override {
    co_return json::Value(json::Object{{"api_bound", json::Value()}, {"data_dir", json::Value("/d")}});
  }
  // Fails on purpose, for the gui_unavailable answer in ServiceMethods. The client gets the
  // router's fixed message there, not this text.
  boost::asio::awaitable<Result<void>> open_gui() override { co_return fail("GUI client path is not configured"); }

  // These are atomic because the test's thread sets and reads them while a request may be running
  // on a thread of the runtime.
  std::atomic<bool> locked{false};
  // The guard call (1-based, counted from 0 by `guards`) that locks the
  // history; 0 for none.
  std::atomic<int> lock_at_guard{0};
  std::atomic<int> guards{0};
  std::atomic<int> notified{0};
  // Not atomic, unlike the members above, so set it only while no request is running. Empty means
  // that nothing is playing.
  std::optional<std::string> playing;

 private:
  const storage::Database& db_;
  std::atomic<bool> stopping_{false};
};

// Puts a Router over a TestCore, the fixture's database and a table of six small handlers. Tests
// send requests with answer() and compare the outcome as text. The handlers of submit_speech,
// set_muted and job_action add to runs_, which is how a test tells a request that was refused
// early from one that reached its handler; the other three do not count.
class RouterTest : public storage::db_fixture::ServiceDbTest {
 protected:
  void SetUp() override {
    ServiceDbTest::SetUp();
    core_ = std::make_unique<TestCore>(db());
    // The text chooses the outcome: "fail" and "conflict" give fixed errors, "store:" gives the
    // rest of the text as the error, "hang" does not return, and other texts are echoed under
    // "spoken".
    table_.add<Action::submit_speech>([this](const ActionCall& call, TextParams p)
                                          -> boost::asio::awaitable<ActionResult> {
      runs_.fetch_add(1);
      // EXPECT and not ASSERT, since ASSERT contains a plain return, which a coroutine does not
      // allow. The connection check also means that requests reaching this handler must come from
      // "c1".
      EXPECT_EQ(call.database, &db());
      EXPECT_EQ(call.context->connection_id, "c1");
      if (p.text == "fail") co_return fail("disk /home/user/secret failed");
      // The prefix has six characters, so "store:database is locked" fails with "database is
      // locked".
      if (p.text.starts_with("store:")) co_return fail(p.text.substr(6));
      if (p.text == "conflict") co_return fail("CONFIGURATION_CONFLICT: Settings changed; reload before saving");
      if (p.text == "hang") {
        // The loop has no exit of its own and ends only when it is cancelled from outside. Each
        // sleep is a suspension point at which that can happen; a busy loop would block its thread
        // instead.
        for (;;) co_await runtime::sleep_for(10ms);
      }
      co_return json::Value(json::Object{{"spoken", json::Value(p.text)}});
    });
    table_.add<Action::set_muted>([this](const ActionCall&, MutedParams) -> boost::asio::awaitable<ActionResult> {
      runs_.fetch_add(1);
      co_return json::Value();
    });
    table_.add<Action::get_snapshot>([](const ActionCall&, NoParams) -> boost::asio::awaitable<ActionResult> {
      co_return json::Value(json::Object{{"snapshot", json::Value(true)}});
    });
    // Gives the patch back and saves nothing, so a refusal of this action in a test comes from the
    // router's own checks.
    table_.add<Action::update_settings>([](const ActionCall&, PatchParams p) -> boost::asio::awaitable<ActionResult> {
      co_return p.patch;
    });
    // Succeeds for any id without looking at the database. A conflict answered for this action is
    // therefore found by the router and not by the handler.
    table_.add<Action::delete_source>([](const ActionCall&, IdParams) -> boost::asio::awaitable<ActionResult> {
      co_return json::Value();
    });
    table_.add<Action::job_action>([this](const ActionCall&, JobActionParams) -> boost::asio::awaitable<ActionResult> {
      runs_.fetch_add(1);
      co_return json::Value();
    });
    router_ = std::make_unique<Router>(*core_, table_, RouterSettings{"vurn_owner", true, nullptr});
    // Has to be true before the first request, because a context whose flag is false is answered
    // as unauthenticated.
    alive_->store(true);
    context_.connection_id = "c1";
    context_.alive = alive_;
  }
  // Taken down in the reverse order of SetUp: the router was given the core, and the core refers
  // to the database that the base class closes.
  void TearDown() override {
    router_.reset();
    core_.reset();
    ServiceDbTest::TearDown();
  }

  // Builds a request as it looks once it has been read. The params must be valid JSON, as the
  // parse result is dereferenced unchecked. By default they are the JSON value null, which some
  // methods treat differently from "{}": messages.list refuses null but accepts an empty object.
  // Key and revision are absent unless given.
  control::ControlRequest request(std::string method, std::string_view params = "null",
                                  std::optional<std::string> key = {},
                                  std::optional<std::uint64_t> expected = {}) {
    control::ControlRequest r;
    r.jsonrpc = "2.0";
    r.id = json::Value(1);
    r.method = std::move(method);
    r.params = *json::parse(params);
    r.request_key = std::move(key);
    r.expected_revision = expected;
    return r;
  }
  // Waits until the router's coroutine has ended, so the "hang" text must not be sent this way.
  control::RouterAnswer answer(const control::ControlRequest& r) {
    return run(router_->handle_request(r, context_));
  }
  control::RouterAnswer answer(std::string method, std::string_view params = "null",
                               std::optional<std::string> key = {}, std::optional<std::uint64_t> expected = {}) {
    return answer(request(std::move(method), params, std::move(key), expected));
  }
  // Folds both outcomes into one string that can be compared: "ok " with the JSON text of the
  // answer, or "code: message".
  static std::string error_text(const control::RouterAnswer& a) {
    return a ? "ok " + json::to_text(*a) : a.error().code + ": " + a.error().message;
  }
  // Asks the router for the stored record, so a test can compare what was recorded with what the
  // action's caller was told. Gives an empty string when the request is refused or the answer has
  // no state.
  std::string state_of(const std::string& id) {
    auto got = answer("operations.get", R"({"id":")" + id + R"("})");
    EXPECT_TRUE(got) << error_text(got);
    return got && got->find("state") ? got->find("state")->as_string() : "";
  }
  // Counts the items of a single page, which is enough for the few operations a test makes. The
  // query passes the history guard, so the history must be unlocked.
  std::size_t operation_count() {
    auto page = answer("operations.list", "{}");
    EXPECT_TRUE(page) << error_text(page);
    return page ? page->find("items")->as_array().size() : 0;
  }

  std::unique_ptr<TestCore> core_;
  ActionTable table_;
  std::unique_ptr<Router> router_;
  // Shared with context_.alive. Storing false here acts as a connection that has gone, without
  // building a new context.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(false);
  control::RequestContext context_;
  std::atomic<int> runs_{0};
};

TEST_F(RouterTest, WriteActionRunsOncePerRequestKey) {
  // Without a key the request ends before the handler, as the run count of 0 shows.
  EXPECT_EQ(error_text(answer("submit_speech", R"({"text":"hi"})")),
            "request_key_required: Stable request key required for this action");
  EXPECT_EQ(runs_.load(), 0);

  auto first = answer("submit_speech", R"({"text":"hi"})", "k1");
  ASSERT_TRUE(first) << error_text(first);
  EXPECT_EQ(first->find("operation")->find("state")->as_string(), "succeeded");
  EXPECT_EQ(first->find("operation")->find("method")->as_string(), "submit_speech");
  EXPECT_EQ(*first->find("value"), json::Value(json::Object{{"spoken", json::Value("hi")}}));
  // Keys of every composed object are in ascending order.
  EXPECT_TRUE(json::to_text(*first).starts_with(R"({"operation":{"cancel_requested":false,"created_at":)"));

  // The same key with the same params is answered from the stored operation. The state comes back,
  // but the handler's value does not, and result_available tells the client so.
  auto again = answer("submit_speech", R"({"text":"hi"})", "k1");
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(*again->find("result_available"), json::Value(false));
  EXPECT_EQ(again->find("operation")->find("state")->as_string(), "succeeded");
  EXPECT_EQ(again->find("value"), nullptr);
  EXPECT_EQ(runs_.load(), 1);

  EXPECT_EQ(error_text(answer("submit_speech", R"({"text":"other"})", "k1")),
            "request_key_conflict: Request key was already used with different parameters");
  EXPECT_EQ(runs_.load(), 1);
  // Four requests leave one record: the one without a key, the repeat and the conflicting one add
  // none.
  EXPECT_EQ(operation_count(), 1u);
}

TEST_F(RouterTest, AnOperationsRecordDoesNotWaitForAStepOfOtherWorkToRunItsTurn) {
  // Its caller waits for the answer: the operation's first write ends a running step at once.
  auto watch = storage::testing::watch_step(db());
  EXPECT_TRUE(answer("submit_speech", R"({"text":"hi"})", "urgent-1"));
  EXPECT_LT(storage::testing::told_after(watch), std::chrono::milliseconds(4));
}

TEST_F(RouterTest, FailuresReachTheClientAsFixedPairs) {
  // The handler's error holds a path, which must not reach the client; the answer is a general
  // text that points to the diagnostics.
  auto failed = answer("submit_speech", R"({"text":"fail"})", "k2");
  EXPECT_EQ(error_text(failed), "action_failed: Action failed; inspect redacted service diagnostics");
  // The prefix of the handler's text becomes the error code in lower case and the rest becomes the
  // message, so this failure is told to the client in its own words.
  auto conflict = answer("submit_speech", R"({"text":"conflict"})", "k3");
  EXPECT_EQ(error_text(conflict), "configuration_conflict: Settings changed; reload before saving");

  // Both operations so far are stored as failed, also the conflict that had its own error code.
  auto page = answer("operations.list", "[]");
  ASSERT_TRUE(page) << error_text(page);
  for (const auto& item : page->find("items")->as_array()) EXPECT_EQ(item.find("state")->as_string(), "failed");

  // The params error of the dispatcher is an action failure as well; the
  // handler is not called.
  EXPECT_EQ(error_text(answer("set_muted", "null", "k4")),
            "action_failed: Action failed; inspect redacted service diagnostics");
  EXPECT_EQ(runs_.load(), 2);
}

TEST_F(RouterTest, AFailureAnsweredActionFailedLeavesOneWarnLineWithOnlyAFixedText) {
  auto& log = test::CapturedLog::get();
  // take() hands over the collected lines and empties the log, so it is called first to drop
  // whatever SetUp may have logged.
  log.take();
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // Category and detail are decided apart. "database is locked" is put under storage and still
  // redacted, while the fixed unlock message has only the general category and is logged word for
  // word. A detail is kept on an exact match: the same message with ": hunter2" after it is
  // redacted.
  const std::string prefix = "vurn_desktop_lib::control::dispatch ACTION_FAILED; action=submit_speech category=";
  const std::vector<Case> cases = {
      {"fail", {prefix + "redacted_error detail=redacted"}},
      {"store:database disk image is malformed", {prefix + "storage detail=redacted"}},
      {"store:database is locked", {prefix + "storage detail=redacted"}},
      {"store:disk I/O error", {prefix + "redacted_error detail=redacted"}},
      {"store:request timed out", {prefix + "timeout detail=redacted"}},
      // A server's words stay out of the log, also beside a fixed message.
      {"store:NO [AUTHENTICATIONFAILED] password hunter2 refused", {prefix + "authentication detail=redacted"}},
      {"store:请先解锁历史消息: hunter2", {prefix + "redacted_error detail=redacted"}},
      // One of the system's fixed messages, exactly: the log carries it.
      {"store:请先解锁历史消息", {prefix + "redacted_error detail=请先解锁历史消息"}},
      {"store:IMAP host or TLS port is invalid", {prefix + "tls detail=IMAP host or TLS port is invalid"}},
      // Answered with its own code: the client is not sent to the log.
      {"conflict", {}},
      {"hi", {}},
  };
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case needs a new key, since a used one would answer with a replay or a conflict and not
    // run the handler. The text is pasted into the JSON as it is, so a case must not contain
    // quotes or backslashes.
    auto answered = answer("submit_speech", R"({"text":")" + c.text + R"("})", "log-" + std::to_string(++key));
    EXPECT_EQ(answered.has_value(), c.text == "hi") << error_text(answered);
    EXPECT_EQ(log.take(), c.lines);
  }
  // The dispatcher's own refusal is an action failure as well.
  EXPECT_EQ(error_text(answer("set_muted", "null", "log-params")),
            "action_failed: Action failed; inspect redacted service diagnostics");
  EXPECT_EQ(log.take(), std::vector<std::string>{"vurn_desktop_lib::control::dispatch ACTION_FAILED; "
                                                 "action=set_muted category=redacted_error "
                                                 "detail=Invalid action parameters"});
}

TEST_F(RouterTest, AFullDiskIsAnsweredAndLoggedAsSuch) {
  auto& log = test::CapturedLog::get();
  log.take();
  const std::string full = "storage_unavailable: Disk is full; free some space and try again";
  const std::string line = "vurn_desktop_lib::control::dispatch ACTION_FAILED; action=submit_speech category=storage "
                           "detail=";
  // The action's own store finds no room.
  int key = 0;
  // Both texts mean a full disk, one for the database and one for a private file. They share one
  // answer, while the log keeps the exact text of each.
  for (const std::string text : {"database or disk is full", "Cannot persist private file: the disk is full"}) {
    SCOPED_TRACE(text);
    auto answered = answer("submit_speech", R"({"text":"store:)" + text + R"("})", "full-" + std::to_string(++key));
    EXPECT_EQ(error_text(answered), full);
    EXPECT_EQ(log.take(), std::vector<std::string>{line + text});
  }
  // The operation's record finds no room: before the action, or for its failure.
  auto refuse = [this](const std::string& trigger) {
    // Imitates a full disk with a trigger that aborts the chosen write with SQLite's own message.
    // A temporary trigger belongs to the connection that made it, so this works because the
    // router's writes go through the connection that on_db uses. Dropping the old trigger first
    // lets refuse() be called again with another condition.
    auto made = on_db([trigger](storage::sqlite::Connection& c) -> Result<void> {
      return c.execute_batch("DROP TRIGGER IF EXISTS temp.full; CREATE TEMP TRIGGER full " + trigger +
                             " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    });
    ASSERT_TRUE(made) << made.error().message();
  };
  refuse("BEFORE INSERT ON control_operations");
  // The operation is recorded before its handler is called, so a refused insert has to leave the
  // run count as it was.
  const int runs = runs_.load();
  EXPECT_EQ(error_text(answer("submit_speech", R"({"text":"hi"})", "full-intent")), full);
  EXPECT_EQ(log.take(), std::vector<std::string>{line + "database or disk is full"});
  EXPECT_EQ(runs_.load(), runs);
  // Replaces the insert trigger, so the record is made and the handler runs and fails. Then the
  // update that would mark the record as failed is refused as well. The client still gets the
  // full-disk answer, and the log gets one line, not one for each failure.
  refuse("BEFORE UPDATE OF state ON control_operations WHEN NEW.state = 'failed'");
  EXPECT_EQ(error_text(answer("submit_speech", R"({"text":"store:database or disk is full"})", "full-result")), full);
  EXPECT_EQ(log.take(), std::vector<std::string>{line + "database or disk is full"});
}

// The five are service.stop, operations.get, service.status, diagnostics.get and workspace.get.
TEST_F(RouterTest, StoppingServesOnlyFiveMethods) {
  ASSERT_EQ(error_text(answer("service.stop")), R"(ok {"state":"stopping"})");
  const std::string stopping = "service_stopping: Service is stopping";
  // The stopping check comes before the others: an unknown name, an update_settings without a
  // revision and a set_muted with the wrong params all get the same answer.
  for (const char* method : {"operations.cancel", "operations.list", "messages.list", "actions.list", "get_snapshot",
                             "submit_speech", "set_muted", "preview.start", "update_settings", "nothing.at.all"}) {
    EXPECT_EQ(error_text(answer(method, R"({"id":"x"})", "k")), stopping) << method;
  }
  // Stopping twice is no error; the second request gets the same answer as the first.
  EXPECT_EQ(error_text(answer("service.stop")), R"(ok {"state":"stopping"})");
  // An id that is not found gives null, which shows that the method was served.
  EXPECT_EQ(error_text(answer("operations.get", R"({"id":"x"})")), "ok null");
  EXPECT_TRUE(answer("service.status"));
  EXPECT_TRUE(answer("diagnostics.get"));
  // Served while stopping, but not built yet.
  EXPECT_EQ(error_text(answer("workspace.get")), "method_not_found: Unknown control method");
  EXPECT_EQ(runs_.load(), 0);
}

TEST_F(RouterTest, CheckOrderForRevisionAndUnbuiltActions) {
  core_->locked.store(true);
  // Refused before the history guard and before the params are read.
  EXPECT_EQ(error_text(answer("update_settings", "[1,2,3]")),
            "revision_required: Read settings and supply expected_revision before saving");
  core_->locked.store(false);
  // Stores the operation under key s1 with revision 4. The next request repeats the key and the
  // params and differs only in sending 5.
  auto saved = answer("update_settings", R"({"patch":{"muted":true}})", "s1", 4);
  ASSERT_TRUE(saved) << error_text(saved);
  // The expected revision is part of the fingerprint.
  EXPECT_EQ(error_text(answer("update_settings", R"({"patch":{"muted":true}})", "s1", 5)),
            "request_key_conflict: Request key was already used with different parameters");

  // A key is sent, so the refusal cannot be about a missing one. player_action is a real action
  // without a handler in this table, and Submit_speech shows that names are matched by case.
  // preview.frame is unknown here but served in ReleaseTableTest, whose router is given leases.
  for (const char* method : {"player_action", "session.authenticate", "agent.permission", "get_", "Submit_speech",
                             "preview.frame"}) {
    EXPECT_EQ(error_text(answer(method, R"({"action":"pause"})", "k")), "method_not_found: Unknown control method")
        << method;
  }
  EXPECT_EQ(operation_count(), 1u);  // nothing was stored for the unknown ones
}

TEST_F(RouterTest, MessageAndRecordQueries) {
  domain::model::Job job = vurn::testing::test_job("j1");
  job.title = "hello";
  // Serves as the content revision in the rows below: 3 is accepted, while 4 and -3 are answered
  // with content_changed.
  job.updated_at = 3;
  domain::model::Job gone = vurn::testing::test_job("gone");
  // The row stays in the database with its deleted mark. Asking for "gone" must give the same
  // error as asking for "nope", which was never saved.
  gone.deleted = true;
  auto saved = on_db([job, gone](storage::sqlite::Connection& c) -> Result<void> {
    if (auto ok = storage::db_jobs::save_job(c, job); !ok) return ok;
    return storage::db_jobs::save_job(c, gone);
  });
  ASSERT_TRUE(saved) << saved.error().message();

  struct Case {
    const char* method;
    const char* params;
    std::string expected;  // the error text, or a prefix of "ok " and the answer
  };
  const std::string revision_required = "invalid_params: Content revision required";
  // The rows separate three kinds of refusal. Params of the wrong form give invalid_params, such
  // as limit "5" or revision 3.0. Params of the right form that cannot be met give query_failed,
  // such as limit 101 or the offset 5 of a job without events. A revision other than the stored
  // one gives content_changed. Offsets are read more loosely: -1 and 1.5 are not refused.
  const Case cases[] = {
      {"messages.list", "null", "invalid_params: Invalid message query"},
      {"messages.list", R"({"limit":"5"})", "invalid_params: Invalid message query"},
      {"messages.list", R"({"limit":101})", "query_failed: Message query failed"},
      {"messages.list", "{}", R"(ok {"items":[{"archived":false,)"},
      {"messages.get", R"({"revision":1})", "invalid_params: Message ID required"},
      {"messages.get", R"({"id":"gone"})", "query_failed: Message query failed"},
      {"messages.get", R"({"id":"nope"})", "query_failed: Message query failed"},
      {"messages.get", R"({"id":"j1"})", R"(ok {"archived":false,)"},
      {"messages.detail", R"({"id":"gone"})", "query_failed: Message content unavailable"},
      {"messages.detail", R"({"id":"j1"})", R"(ok {"events":[],"events_next":null,"job":{)"},
      {"messages.events", "{}", "invalid_params: Message ID required"},
      {"messages.events", R"({"id":"j1"})", revision_required},
      {"messages.events", R"({"id":"j1","revision":3.0})", revision_required},
      {"messages.events", R"({"id":"j1","revision":"3"})", revision_required},
      {"messages.events", R"({"id":"j1","revision":3,"offset":-1})", R"(ok {"events":[],"next":null,)"},
      {"messages.events", R"({"id":"j1","revision":4})",
       "content_changed: Content changed; reopen the record before continuing"},
      {"messages.events", R"({"id":"j1","revision":3,"offset":5})", "query_failed: Message content unavailable"},
      {"messages.text", R"({"id":"j1","revision":3,"offset":1.5})", R"(ok {"next":null,"revision":3,"text":""})"},
      {"messages.text", R"({"id":"j1","revision":-3})",
       "content_changed: Content changed; reopen the record before continuing"},
      {"automations.list", "null", "ok []"},
      {"automations.run", "{}", "invalid_params: Run ID required"},
      {"automations.run", R"({"id":"r1"})", "query_failed: Execution record unavailable"},
      // Without the service's core there is no credential status.
      {"sources.list", "null", "storage_unavailable: Credential metadata unavailable"},
  };
  for (const Case& c : cases) {
    std::string got = error_text(answer(c.method, c.params));
    // The answer is cut to the length of the expected text, so a row can give just the beginning
    // of a long answer, whose later parts are not compared.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.method << " " << c.params;
  }

  core_->locked.store(true);
  EXPECT_EQ(error_text(answer("messages.list", "{}")), "history_locked: Unlock history on this connection");
  // This method is served while the guard refuses. Its "locked" does not come from the flag of
  // TestCore, which is true at this point.
  EXPECT_EQ(error_text(answer("history.status")), R"(ok {"enabled":false,"locked":false})");
  core_->locked.store(false);
  // Locked between the read and the second guard: the read is dropped.
  for (const Case& c : {Case{"messages.list", "{}", ""}, Case{"messages.detail", R"({"id":"j1"})", ""},
                        Case{"automations.list", "null", ""}}) {
    // The count has to start at 0 for each request, so that 2 means the guard after the read. Left
    // over from the round before, it would already be past 2 and never match.
    core_->guards.store(0);
    core_->lock_at_guard.store(2);
    EXPECT_EQ(error_text(answer(c.method, c.params)), "history_locked: Authorization changed during query")
        << c.method;
    core_->lock_at_guard.store(0);
    // The guard itself set this flag. If it stayed set, the next round would be refused at its
    // first guard, with the other message.
    core_->locked.store(false);
  }
}

TEST_F(RouterTest, ReadActionsNeedNoKeyAndStoreNothing) {
  EXPECT_EQ(error_text(answer("get_snapshot")), R"(ok {"snapshot":true})");
  // The action takes no params, so an object with a member is refused, while the null sent by
  // default is accepted.
  EXPECT_EQ(error_text(answer("get_snapshot", R"({"x":1})")),
            "action_failed: Action failed; inspect redacted service diagnostics");
  // Neither the read that succeeded nor the one that failed leaves a record.
  EXPECT_EQ(operation_count(), 0u);
}

TEST_F(RouterTest, HistoryGuard) {
  core_->locked.store(true);
  const std::string locked = "history_locked: Unlock history on this connection";
  // The key is present and the params are good, so the guard is the one reason left to refuse.
  EXPECT_EQ(error_text(answer("submit_speech", R"({"text":"hi"})", "k1")), locked);
  EXPECT_EQ(error_text(answer("operations.list", "{}")), locked);
  EXPECT_EQ(error_text(answer("operations.get", R"({"id":"x"})")), locked);
  EXPECT_EQ(error_text(answer("diagnostics.get")), locked);
  EXPECT_TRUE(answer("service.status"));
  EXPECT_TRUE(answer("actions.list"));
  // Session actions run without the guard; set_muted still needs a key.
  EXPECT_EQ(error_text(answer("set_muted", R"({"muted":true})")),
            "request_key_required: Stable request key required for this action");
  auto muted = answer("set_muted", R"({"muted":true})", "m1");
  ASSERT_TRUE(muted) << error_text(muted);
  EXPECT_EQ(*muted->find("value"), json::Value());
  // operations.list is guarded too, so the history has to be unlocked before the record can be
  // read.
  core_->locked.store(false);
  auto page = answer("operations.list", "{}");
  ASSERT_TRUE(page);
  // The first item is the set_muted operation: submit_speech was refused by the guard before a
  // record was made. Its target is the settings, although the params name no item.
  const auto& resources = page->find("items")->as_array().at(0).find("resources")->as_array();
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(json::to_text(resources[0]), R"({"id":"singleton","kind":"settings","relation":"target"})");
}

TEST_F(RouterTest, ConfigurationRevisionIsCheckedUnderTheOperation) {
  EXPECT_EQ(error_text(answer("delete_source", R"({"id":"s1"})", "d0")),
            "revision_required: Read the configuration and supply its draft revision before saving");
  // The test stores no source s1, and the revision that passes for it is 0. So 3 is stale here and
  // the 0 below is current.
  auto stale = answer("delete_source", R"({"id":"s1"})", "d1", 3);
  EXPECT_EQ(error_text(stale), "configuration_conflict: Configuration changed; reload before saving");
  auto current = answer("delete_source", R"({"id":"s1"})", "d2", 0);
  ASSERT_TRUE(current) << error_text(current);
  EXPECT_EQ(json::to_text(*current->find("operation")->find("resources")),
            R"([{"id":"s1","kind":"source","relation":"target"}])");

  // One failed record is left, that of d1. Its revision was compared after the operation had been
  // stored, while d0 was refused for having no revision before a record was made.
  auto page = answer("operations.list", R"({"state":"failed"})");
  ASSERT_TRUE(page) << error_text(page);
  EXPECT_EQ(page->find("items")->as_array().size(), 1u);
}

TEST_F(RouterTest, CancellationEndsARunningActionWithOutcomeUnknown) {
  // The request outlives the task that reads it.
  const auto hanging = request("submit_speech", R"({"text":"hang"})", "h1");
  // Started without waiting, because this thread has to find and cancel the operation while the
  // action runs. The future delivers the answer later.
  auto pending = boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                                       router_->handle_request(hanging, context_), boost::asio::use_future);
  std::string id;
  // The id is not known until the action has answered, so it is looked up among the running
  // operations. The loop sleeps at most 200 times 10 ms, about two seconds, before the test gives
  // up.
  for (int i = 0; i < 200 && id.empty(); ++i) {
    auto page = answer("operations.list", R"({"state":"running"})");
    ASSERT_TRUE(page) << error_text(page);
    if (!page->find("items")->as_array().empty()) id = page->find("items")->as_array()[0].find("id")->as_string();
    else std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(id.empty());
  auto cancelled = answer("operations.cancel", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(cancelled) << error_text(cancelled);
  // The request to cancel is answered at once with the record marked; the action's own end is
  // awaited below.
  EXPECT_EQ(*cancelled->find("cancel_requested"), json::Value(true));

  // The bounded wait keeps a cancellation that does not work from blocking the test in get().
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(error_text(pending.get()),
            "outcome_unknown: Execution stopped on request; effects may already have occurred. Inspect linked "
            "resources before retrying");
  // The stored record has to agree with what the caller was told.
  EXPECT_EQ(state_of(id), "outcome_unknown");
  EXPECT_GE(core_->notified.load(), 2);  // the cancel request and the abandoned action
}

TEST_F(RouterTest, OperationMethodsRefuseBadParams) {
  EXPECT_EQ(error_text(answer("operations.get")), "invalid_params: Operation ID required");
  EXPECT_EQ(error_text(answer("operations.cancel", R"({"id":5})")), "invalid_params: Operation ID required");
  // An unknown id is an answer of null, in contrast to an id that is absent or not a string.
  EXPECT_EQ(error_text(answer("operations.get", R"({"id":"none"})")), "ok null");
  EXPECT_EQ(error_text(answer("operations.list")), "invalid_params: Invalid operation query");
  // A limit of null does not count as an absent one: "{}" is accepted in other tests, this is not.
  EXPECT_EQ(error_text(answer("operations.list", R"({"limit":null})")), "invalid_params: Invalid operation query");
  // Zero and the unknown state below have the right types, so they pass the reading of the params
  // and are refused by the query, with another code.
  EXPECT_EQ(error_text(answer("operations.list", R"({"limit":0})")), "query_failed: Operation query unavailable");
  EXPECT_EQ(error_text(answer("operations.list", R"({"state":"done"})")),
            "query_failed: Operation query unavailable");
  // An empty array is read as a query without conditions, unlike the null that is refused above.
  EXPECT_EQ(error_text(answer("operations.list", "[]")), R"(ok {"items":[],"next":null})");
}

TEST_F(RouterTest, ServiceMethods) {
  auto status = answer("service.status");
  ASSERT_TRUE(status) << error_text(status);
  EXPECT_EQ(*status->find("protocol"), json::Value(1));
  EXPECT_EQ(*status->find("workers_enabled"), json::Value(true));
  // Each Windows facility is named with what stands in for it; none is
  // unavailable, and with every capability ready or off the state is ready.
  EXPECT_EQ(json::to_text(*status->find("unavailable")), "[]");
  EXPECT_EQ(json::to_text(*status->find("stand_ins")),
            R"({"windows_installation":"systemd_user_unit","windows_native_acceptance":"linux_native_layer"})");
  EXPECT_EQ(*status->find("state"), json::Value("ready"));
  // The text begins with "acceptance" because the keys of the answer are in ascending order.
  EXPECT_TRUE(json::to_text(*status).starts_with(R"({"acceptance":"unverified","capabilities":)"));

  EXPECT_EQ(error_text(answer("service.open_gui")),
            "gui_unavailable: GUI client unavailable or user session inactive");
  auto names = answer("actions.list");
  ASSERT_TRUE(names);
  // Counts the advertised actions and not those with a handler, of which this table has six.
  // Adding or removing an advertised action changes this number.
  EXPECT_EQ(names->as_array().size(), 96u);

  // From here on the connection counts as gone, and a complete write request is refused for that
  // reason.
  alive_->store(false);
  EXPECT_EQ(error_text(answer("submit_speech", R"({"text":"hi"})", "k1")), "unauthenticated: Connection required");
}

TEST_F(RouterTest, PlayingJobIsLinkedAsObservedTarget) {
  // Added after the router was built and still served, so the router reads the table at the time
  // of the request and does not work on a copy.
  table_.add<Action::player_action>([](const ActionCall&, ActionParams) -> boost::asio::awaitable<ActionResult> {
    co_return json::Value();
  });
  // "pause" names no job, so the router asks the core which one is playing. The relation is
  // observed_target and not target, because the job was found by looking and not given in the
  // request. No job-7 is saved in the database, and the link is made all the same.
  core_->playing = "job-7";
  auto paused = answer("player_action", R"({"action":"pause"})", "p1");
  ASSERT_TRUE(paused) << error_text(paused);
  EXPECT_EQ(json::to_text(*paused->find("operation")->find("resources")),
            R"([{"id":"job-7","kind":"job","relation":"observed_target"}])");
}

TEST_F(RouterTest, JobActionForRemindersOnlyLoadsTheJobFirst) {
  auto body = [](storage::sqlite::Connection& c) {
    auto saved = storage::db_jobs::save_job(c, vurn::testing::test_job("j-event"));
    if (!saved) return saved;
    // Differs from the first job by its last argument, the kind that the reminder_only check looks
    // for.
    return storage::db_jobs::save_job(c, vurn::testing::test_job("j-reminder", "queued", "reminder"));
  };
  ASSERT_TRUE(on_db(std::move(body)));
  // With reminder_only set, a job of another kind is refused before the handler, so the run count
  // stays at 0.
  EXPECT_EQ(error_text(answer("job_action", R"({"id":"j-event","action":"snooze","reminder_only":true})", "r1")),
            "action_failed: Action failed; inspect redacted service diagnostics");
  EXPECT_EQ(runs_.load(), 0);
  EXPECT_TRUE(answer("job_action", R"({"id":"j-reminder","action":"snooze","reminder_only":true})", "r2"));
  // The same job passes once reminder_only is false, because its kind then does not matter.
  EXPECT_TRUE(answer("job_action", R"({"id":"j-event","action":"snooze","reminder_only":false})", "r3"));
  EXPECT_EQ(runs_.load(), 2);
}

// Calls the table directly, without a router. This shows the dispatcher's own error texts, which
// the router replaces for its clients.
TEST(ActionTableTest, DispatchSteps) {
  ActionTable table;
  // UnreadParams accepts any value, as the bare number 17 below shows.
  table.add<Action::get_reminder_plans>([](const ActionCall&, UnreadParams) -> boost::asio::awaitable<ActionResult> {
    co_return json::Value("plans");
  });
  table.add<Action::get_reminders>([](const ActionCall&, ReminderQuery) -> boost::asio::awaitable<ActionResult> {
    co_return json::Value();
  });
  table.add<Action::create_reminder_batch>([](const ActionCall&, BatchParams) -> boost::asio::awaitable<ActionResult> {
    co_return json::Value();
  });
  table.add<Action::get_snapshot>([](const ActionCall&, NoParams) -> boost::asio::awaitable<ActionResult> {
    co_return json::Value("snapshot");
  });
  auto started = runtime::Runtime::start(1);
  ASSERT_TRUE(started);
  auto dispatch = [&](std::string_view name, std::string_view params) {
    // The call is empty, with no database and no context, so the handlers of this test must not
    // use them.
    auto result = (*started)->block_on(table.dispatch(ActionCall{}, name, *json::parse(params)));
    return result ? "ok " + json::to_text(*result) : result.error().message();
  };
  EXPECT_EQ(dispatch("get_reminder_plans", "17"), R"(ok "plans")");
  // For an action without params, null and an empty array both count as none.
  EXPECT_EQ(dispatch("get_snapshot", "null"), R"(ok "snapshot")");
  EXPECT_EQ(dispatch("get_snapshot", "[]"), R"(ok "snapshot")");
  // 5.0 is not taken as an integer. The message belongs to the type of the params, so other
  // actions word the same failure differently.
  EXPECT_EQ(dispatch("get_reminders", R"({"limit":5.0})"), "Invalid reminder query");
  EXPECT_EQ(dispatch("create_reminder_batch", "{}"), "Invalid reminder batch");
  // A real action without a handler in this table gets the same answer as a name that does not
  // exist.
  EXPECT_EQ(dispatch("submit_speech", R"({"text":"x"})"), "Unknown action");
  EXPECT_EQ(dispatch("nothing", "{}"), "Unknown action");
  EXPECT_TRUE(table.has("get_snapshot"));
  EXPECT_FALSE(table.has("submit_speech"));
  EXPECT_FALSE(table.has("nothing"));
  EXPECT_TRUE((*started)->shutdown(5s));
}

// The router with the service's own action table, event bus and leases.
class ReleaseTableTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    // Replaces the router that the base class has just built. Requests now go to the handlers of
    // release_, and those of table_ and their count in runs_ play no part.
    router_ = std::make_unique<Router>(*core_, release_, RouterSettings{"vurn_owner", true, &bus_, &leases_});
    context_.subscription = std::make_shared<control::EventSubscription>();
  }

  // The README's block between its unknown-methods markers, blanks collapsed.
  static std::string readme_block() {
    const std::string text = vurn::testing::read_file(VURN_SOURCE_DIR "/README.md");
    const std::string open = "<!-- unknown-methods -->", close = "<!-- /unknown-methods -->";
    const auto from = text.find(open), to = text.find(close);
    // Without both markers in the right order there is no block to cut out. If the closing marker
    // came first, the unsigned length below would wrap around to a huge number. The text returned
    // here cannot equal the expected list, so the test fails and shows why.
    if (from == std::string::npos || to == std::string::npos || to < from) return "(no markers)";
    std::string block;
    for (char c : text.substr(from + open.size(), to - from - open.size())) {
      const bool blank = c == ' ' || c == '\n';
      // Skips a blank at the start or after another blank, so a line break in the README counts as
      // one space: "a,\n  b" becomes "a, b". That lets the README wrap its lines freely.
      if (blank && (block.empty() || block.back() == ' ')) continue;
      block += blank ? ' ' : c;
    }
    if (!block.empty() && block.back() == ' ') block.pop_back();
    return block;
  }

  // The router holds references or pointers to these members. They stay valid long enough because
  // TearDown resets the router before the fixture's members are destroyed.
  ActionTable release_ = release_action_table();
  control::EventBus bus_{16};
  control::Leases leases_;
};

// The README's list of what is not built yet names exactly the advertised
// control names that the service answers "Unknown control method".
TEST_F(ReleaseTableTest, HeartbeatsRenewTheClientLeaseAndRefuseBadParams) {
  // The three flags come as an object with exactly these names or as an array in the order
  // visible, focused, minimized. One too many or too few is refused, and so are values that only
  // resemble booleans, such as 1 or "yes".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"visible":true,"focused":true,"minimized":false})", R"(ok {"expires_in_seconds":15})"},
      {"[true,true,false]", R"(ok {"expires_in_seconds":15})"},
      {"[true,true]", "invalid_params: Invalid GUI heartbeat"},
      {"[true,true,false,false]", "invalid_params: Invalid GUI heartbeat"},
      {"[1,true,false]", "invalid_params: Invalid GUI heartbeat"},
      {R"({"visible":true,"focused":true})", "invalid_params: Invalid GUI heartbeat"},
      {R"({"visible":true,"focused":true,"minimized":false,"extra":1})", "invalid_params: Invalid GUI heartbeat"},
      {R"({"visible":"yes","focused":true,"minimized":false})", "invalid_params: Invalid GUI heartbeat"},
      {"null", "invalid_params: Invalid GUI heartbeat"},
  };
  for (const auto& [params, expected] : cases) EXPECT_EQ(error_text(answer("gui.heartbeat", params)), expected) << params;
  // The lease belongs to the connection "c1", and the seven refused heartbeats after the two good
  // ones have not taken it away.
  EXPECT_TRUE(leases_.is_visible("c1", control::LeaseClock::now()));
  alive_->store(false);
  EXPECT_EQ(error_text(answer("gui.heartbeat", "[true,true,false]")), "unauthenticated: Connection required");
}

// Leases are renewed and checked at the time of the router's clock.
TEST_F(ReleaseTableTest, LeasesRunOnTheRoutersClock) {
  auto clock = std::make_shared<vurn::testing::TestClock>();
  clock->advance(1h);  // far from the system's steady time
  // The router is built again with the test's clock but keeps the same leases, so the test can
  // look at them directly.
  router_ = std::make_unique<Router>(*core_, release_, RouterSettings{"vurn_owner", true, &bus_, &leases_, clock});
  ASSERT_TRUE(answer("gui.heartbeat", "[true,true,false]"));
  // A lease lasts the 15 seconds that the heartbeat's answer promises, and the end is not
  // included: it still holds 14 seconds later and is gone at 15.
  EXPECT_TRUE(leases_.is_visible("c1", clock->steady_now() + 14s));
  EXPECT_FALSE(leases_.is_visible("c1", clock->steady_now() + 15s));
  // Moves the test's clock to the end of the lease without any real waiting.
  clock->advance(15s);
  EXPECT_EQ(error_text(answer("start_camera_preview", "{}")),
            "preview_unavailable: Preview requires a visible GUI lease and an available device");
}

TEST_F(ReleaseTableTest, PreviewActionsAndFramesNeedTheirLeases) {
  // No heartbeat on this connection yet.
  EXPECT_EQ(error_text(answer("start_camera_preview", "{}")),
            "preview_unavailable: Preview requires a visible GUI lease and an available device");
  // The control method gives the same refusal as the action above.
  EXPECT_EQ(error_text(answer("preview.start", "{}")),
            "preview_unavailable: Preview requires a visible GUI lease and an available device");
  // An absent or numeric session id is refused for its form, an unknown one for its lease.
  for (const std::string method : {"get_camera_frame", "stop_camera_preview"}) {
    EXPECT_EQ(error_text(answer(method, "{}")), "invalid_params: Preview session required") << method;
    EXPECT_EQ(error_text(answer(method, R"({"session_id":7})")), "invalid_params: Preview session required") << method;
    EXPECT_EQ(error_text(answer(method, R"({"session_id":"s1"})")),
              "preview_unavailable: Preview lease expired or belongs to another connection")
        << method;
  }
  // This method has to be given its session and its capability. An empty object has neither, and
  // the array has just one.
  EXPECT_EQ(error_text(answer("preview.frame", "{}")), "invalid_params: Invalid preview request");
  EXPECT_EQ(error_text(answer("preview.frame", R"(["s1"])")), "invalid_params: Invalid preview request");

  // A preview lease held by this connection: a second start is refused, a
  // wrong capability too, and a hidden window takes the lease back.
  ASSERT_TRUE(answer("gui.heartbeat", "[true,true,false]"));
  // The lease is claimed directly, so the test has a held preview without starting a camera.
  auto capability = leases_.claim(context_, "s1", control::LeaseClock::now());
  ASSERT_TRUE(capability);
  EXPECT_EQ(error_text(answer("start_camera_preview", "{}")),
            "preview_unavailable: Preview requires a visible GUI lease and an available device");
  std::string wrong = *capability;
  // Changes the last character to one that surely differs and keeps the length: "a0" becomes "a1",
  // and "a7" becomes "a0".
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  control::RequestContext other = context_;
  // The request below is wrong in both ways, with a foreign connection and a wrong capability.
  other.connection_id = "c2";
  auto refused = run(router_->handle_request(
      request("preview.frame", R"({"session_id":"s1","capability":")" + wrong + R"("})"), other));
  EXPECT_EQ(error_text(refused), "preview_unavailable: Preview authority expired, changed or belongs to another connection");
  EXPECT_TRUE(leases_.preview_held());  // not the reader: the preview goes on
  EXPECT_TRUE(answer("stop_camera_preview", R"({"session_id":"s1"})")) << "the owner's own stop";
  EXPECT_FALSE(leases_.preview_held());

  ASSERT_TRUE(leases_.claim(context_, "s2", control::LeaseClock::now()));
  ASSERT_TRUE(answer("gui.heartbeat", "[true,false,true]"));  // minimized
  EXPECT_FALSE(leases_.preview_held());
  ASSERT_TRUE(answer("gui.heartbeat", "[true,true,false]"));
  ASSERT_TRUE(leases_.claim(context_, "s3", control::LeaseClock::now()));
  // The end of the connection takes back the preview and the window's own lease together.
  run(router_->release_connection("c1"));
  EXPECT_FALSE(leases_.preview_held());
  EXPECT_FALSE(leases_.is_visible("c1", control::LeaseClock::now()));
}

TEST_F(ReleaseTableTest, TheReadmeListsEveryAdvertisedNameThatIsNotServed) {
  const std::vector<std::string> advertised = method_list();
  std::vector<std::string> unknown;
  for (const std::string& name : advertised) {
    // After a stop the other names would be answered with service_stopping, and the unknown ones
    // among them could not be told apart any more. So it is left for the end.
    if (name == "service.stop") continue;  // it stops the core; served below
    // Built handlers need the real core: they are served, not called here.
    const std::string handled = name == "preview.start" ? "start_camera_preview" : name;
    if (release_.has(handled) || release_.method(handled) != nullptr) continue;
    // A key and a revision are sent so that the answer is not about one of them being absent. A
    // name used here gets its own key, so no request repeats an earlier one.
    if (error_text(answer(name, "{}", "key-" + name, 1)) == "method_not_found: Unknown control method") {
      unknown.push_back(name);
    }
  }
  EXPECT_EQ(error_text(answer("service.stop")), R"(ok {"state":"stopping"})");

  // Builds the sentence the README must contain. With two unknown names out of 100 it reads: 2 of
  // the 100 advertised names: `a`, `b`. With none it ends after "names" with a full stop. Single
  // spaces match what readme_block() leaves.
  std::string expected = std::to_string(unknown.size()) + " of the " + std::to_string(advertised.size()) +
                         " advertised names" + (unknown.empty() ? "." : ":");
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    expected += " `" + unknown[i] + "`" + (i + 1 < unknown.size() ? "," : ".");
  }
  // On a failure the whole expected text is printed, ready to be put between the markers.
  EXPECT_EQ(readme_block(), expected) << "README.md between its unknown-methods markers should read:\n" << expected;
}

}  // namespace
}  // namespace vurn::app::router

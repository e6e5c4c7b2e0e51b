// The coding-agent hook: which agent events become which signals, the input
// bounds, and delivery to a control server of real parts.

#include "cli/agent_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstdio>
#include <string>
#include <vector>

#include "console_handler.h"
#include "control/control_server_fixture.h"
#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"
#include "runtime/timer.h"

namespace vurn::cli::agent_hooks {
namespace {

using domain::agent::Kind;
using domain::operation::sha256_hex;

// Fixed time, no terminal, and a key source that yields "uuid-1", so events without an identifier
// of their own still get a predictable event_id.
const EventContext kContext{1700000000000, std::nullopt, [] { return std::optional<std::string>("uuid-1"); }};

// An error from map_event is recorded as a test failure here, so callers can read an empty result
// as "this event gives no signal".
std::optional<Signal> mapped(Client client, std::string_view input, const EventContext& context = kContext) {
  auto value = json::parse(input);
  EXPECT_TRUE(value) << input;
  auto signal = map_event(client, *value, context);
  EXPECT_TRUE(signal) << input;
  return signal ? *signal : std::nullopt;
}

// The identity is kind, turn and key joined by colons. A missing turn leaves the middle empty, as
// in "Failed::r". An explicit event_id wins over the turn as key ("Started:t1:e9"), and the
// context's key source fills in when the event has none.
struct EventCase {
  Client client;
  std::string input;
  std::optional<Kind> kind;  // none: no signal
  std::string identity;      // what event_id digests
};

// The near misses matter most here. Only a boolean true in stop_hook_active suppresses Stop; the
// string "true" does not. Cursor's "stop" maps by its status, while "Stop" maps to nothing for
// that client. A PermissionRequest does not borrow its turn as key: turn t1 without a tool_use_id
// gives "Permission:t1:uuid-1".
TEST(HookEventsTest, EachClientMapsOnlyItsOwnEvents) {
  const std::vector<EventCase> cases = {
      {Client::claude, R"({"hook_event_name":"Stop","session_id":"s1","turn_id":"t1"})", Kind::finished,
       "Finished:t1:t1"},
      {Client::claude, R"({"hook_event_name":"Stop","session_id":"s1","stop_hook_active":true})", std::nullopt, ""},
      {Client::claude, R"({"hook_event_name":"Stop","session_id":"s1","turn_id":"t1","stop_hook_active":false})",
       Kind::finished, "Finished:t1:t1"},
      {Client::claude, R"({"hook_event_name":"Stop","session_id":"s1","turn_id":"t1","stop_hook_active":"true"})",
       Kind::finished, "Finished:t1:t1"},
      {Client::codex, R"({"hook_event_name":"UserPromptSubmit","session_id":"s1","turn_id":"t1"})", Kind::started,
       "Started:t1:t1"},
      {Client::codex, R"({"hook_event_name":"UserPromptSubmit","session_id":"s1","turn_id":"t1","event_id":"e9"})",
       Kind::started, "Started:t1:e9"},
      {Client::claude, R"({"hook_event_name":"PermissionRequest","session_id":"s1","tool_use_id":"u7"})",
       Kind::permission, "Permission::u7"},
      {Client::claude, R"({"hook_event_name":"PermissionRequest","session_id":"s1","turn_id":"t1"})",
       Kind::permission, "Permission:t1:uuid-1"},
      {Client::codex, R"({"hook_event_name":"Interrupt","conversation_id":"s1","generation_id":"g"})",
       Kind::cancelled, "Cancelled:g:g"},
      {Client::codex, R"({"hook_event_name":"SessionEnd","sessionId":"s1"})", Kind::ended, "Ended::uuid-1"},
      {Client::claude, R"({"hook_event_name":"StopFailure","session_id":"s1","request_id":"r"})", Kind::failed,
       "Failed::r"},
      {Client::codex, R"({"hook_event_name":"StopFailure","session_id":"s1"})", std::nullopt, ""},
      {Client::claude, R"({"hook_event_name":"Notification","session_id":"s1","notification_type":"elicitation_url_dialog"})",
       Kind::input, "Input::uuid-1"},
      {Client::claude, R"({"hook_event_name":"Notification","session_id":"s1","notification_type":"permission_prompt"})",
       std::nullopt, ""},
      {Client::codex, R"({"hook_event_name":"Notification","session_id":"s1","notification_type":"agent_needs_input"})",
       std::nullopt, ""},
      {Client::cursor, R"({"hook_event_name":"stop","conversation_id":"s1","status":"completed","generation_id":"g"})",
       Kind::finished, "Finished:g:g"},
      {Client::cursor, R"({"hook_event_name":"stop","conversation_id":"s1","status":"aborted"})", Kind::cancelled,
       "Cancelled::uuid-1"},
      {Client::cursor, R"({"hook_event_name":"stop","conversation_id":"s1","status":"error"})", Kind::failed,
       "Failed::uuid-1"},
      {Client::cursor, R"({"hook_event_name":"stop","conversation_id":"s1"})", std::nullopt, ""},
      {Client::cursor, R"({"hook_event_name":"Stop","conversation_id":"s1","status":"completed"})", std::nullopt, ""},
      {Client::cursor, R"({"hook_event_name":"sessionEnd","conversation_id":"s1"})", Kind::ended, "Ended::uuid-1"},
      {Client::gemini, R"({"hook_event_name":"AfterAgent","session_id":"s1"})", Kind::finished, "Finished::uuid-1"},
      {Client::gemini, R"({"hook_event_name":"Notification","session_id":"s1","notification_type":"ToolPermission"})",
       Kind::permission, "Permission::uuid-1"},
      {Client::gemini, R"({"hook_event_name":"Stop","session_id":"s1"})", std::nullopt, ""},
      {Client::copilot, R"({"hook_event_name":"Stop","sessionId":"s1","turn_id":"t"})", Kind::finished,
       "Finished:t:t"},
      {Client::copilot, R"({"hook_event_name":"Stop","sessionId":"s1","stop_hook_active":true})", std::nullopt, ""},
      {Client::copilot, R"({"hook_event_name":"agentStop","sessionId":"s1"})", Kind::finished, "Finished::uuid-1"},
      {Client::copilot, R"({"hook_event_name":"Notification","sessionId":"s1","notification_type":"permission_prompt"})",
       Kind::permission, "Permission::uuid-1"},
      {Client::copilot, R"({"hook_event_name":"Notification","sessionId":"s1","notification_type":"elicitation_dialog"})",
       Kind::input, "Input::uuid-1"},
      {Client::copilot, R"({"hook_event_name":"UserPromptSubmit","sessionId":"s1"})", std::nullopt, ""},
      {Client::mcp, R"({"hook_event_name":"Stop","session_id":"s1"})", std::nullopt, ""},
      {Client::vurn, R"({"hook_event_name":"Stop","session_id":"s1"})", std::nullopt, ""},
      // Shapes that are no mapped event.
      {Client::claude, R"({"hook_event_name":"Stop","turn_id":"t1"})", std::nullopt, ""},
      {Client::claude, R"({"hook_event_name":"Stop","session_id":""})", std::nullopt, ""},
      {Client::claude, R"({"hook_event_name":"Unknown","session_id":"s1"})", std::nullopt, ""},
      {Client::claude, R"({"session_id":"s1"})", std::nullopt, ""},
      {Client::claude, R"([{"hook_event_name":"Stop","session_id":"s1"}])", std::nullopt, ""},
      {Client::claude, "7", std::nullopt, ""},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto signal = mapped(c.client, c.input);
    // Must be fatal: the lines below dereference both the signal and c.kind, which is only valid
    // once the two are known to agree.
    ASSERT_EQ(signal.has_value(), c.kind.has_value());
    if (!signal) continue;
    EXPECT_EQ(signal->client, c.client);
    EXPECT_EQ(signal->kind, *c.kind);
    EXPECT_EQ(signal->event_id, sha256_hex(c.identity));
    // Every signalling case names its session "s1", whether the client spells the field
    // session_id, sessionId or conversation_id, so one digest fits them all.
    EXPECT_EQ(signal->session, sha256_hex("s1"));
    EXPECT_EQ(signal->occurred_at, kContext.occurred_at);
  }
}

// The payload also carries "permission.asked" as its type, a name Open Code does map, to show that
// it does not turn a subagent's stop into a signal.
TEST(HookEventsTest, SubagentStopNeverSignalsForAnyClient) {
  for (Client client : {Client::claude, Client::codex, Client::cursor, Client::open_code, Client::gemini,
                        Client::copilot}) {
    EXPECT_FALSE(mapped(client, R"({"hook_event_name":"SubagentStop","session_id":"s1","type":"permission.asked"})"));
  }
}

TEST(HookEventsTest, DirectoryTurnAndTerminalBecomeDigestsAndLabels) {
  // The key source is left empty because turn_id already supplies the key. The JSON escapes decode
  // to the same path that the C++ literal below spells, trailing backslash included.
  auto signal = mapped(Client::claude, R"({"hook_event_name":"Stop","session_id":"s1","turn_id":"t1","cwd":"C:\\src\\app\\"})",
                       EventContext{5, "a3c2b1d0-0000-4000-8000-000000000001", {}});
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->project, "app");
  // The label is just the last component, but the digest covers the whole path as received, so two
  // directories both called "app" keep different ids.
  EXPECT_EQ(signal->project_id, sha256_hex("C:\\src\\app\\"));
  EXPECT_EQ(signal->turn, sha256_hex("t1"));
  EXPECT_EQ(signal->terminal, "a3c2b1d0-0000-4000-8000-000000000001");

  // Cursor gives its directory in the workspace_roots array instead of cwd. With no generation_id
  // in the event, the turn stays unset.
  signal = mapped(Client::cursor, R"({"hook_event_name":"sessionEnd","conversation_id":"s1","workspace_roots":["/home/u/site"]})");
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->project, "site");
  EXPECT_EQ(signal->project_id, sha256_hex("/home/u/site"));
  EXPECT_FALSE(signal->turn);

  // Without any directory the client's display name stands in, both as the label and as the text
  // that project_id digests.
  signal = mapped(Client::codex, R"({"hook_event_name":"SessionEnd","session_id":"s1"})");
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->project, "Codex");
  EXPECT_EQ(signal->project_id, sha256_hex("Codex"));

  // A session identifier over 4096 bytes counts as absent.
  EXPECT_FALSE(mapped(Client::codex, R"({"hook_event_name":"SessionEnd","session_id":")" + std::string(4097, 's') + "\"}"));

  // No random key to be had: the event cannot be identified.
  auto value = json::parse(R"({"hook_event_name":"PermissionRequest","session_id":"s1"})");
  // Called directly because mapped() would record the expected error as a failure. This event has
  // no tool_use_id, so it depends on the key source, and an empty key is an error, not a missing
  // signal.
  auto failed = map_event(Client::claude, *value, EventContext{0, std::nullopt, [] { return std::optional<std::string>(); }});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Notification unavailable");
}

// Both slash styles separate components and trailing ones are ignored. A last component of 48
// characters is kept, while 49 characters, a tab, only blanks or nothing at all fall back to the
// client's name.
TEST(HookEventsTest, ProjectIsTheLastComponentWhenItIsALabel) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"/home/u/shop", "shop"},       {"/home/u/shop///", "shop"}, {"C:\\src\\app\\", "app"},
      {"plain", "plain"},             {std::nullopt, "Claude Code"}, {"", "Claude Code"},
      {"///", "Claude Code"},         {"/x/" + std::string(49, 'a'), "Claude Code"},
      {"/x/" + std::string(48, 'a'), std::string(48, 'a')}, {"/x/a\tb", "Claude Code"}, {"/x/  ", "Claude Code"},
  };
  for (const auto& [path, project] : cases) {
    EXPECT_EQ(project_from_path(path, Client::claude), project) << path.value_or("(none)");
  }
}

// Open Code events are named by "type" and carry their identifiers in a nested object. The
// permission's id serves as the turn and as the key, so the identity has two parts,
// "Permission:p1", without a separate turn slot.
TEST(HookEventsTest, OpenCodeReadsPermissionEventsFromTheirData) {
  auto signal = mapped(Client::open_code,
                       R"({"type":"permission.asked","properties":{"id":"p1","sessionID":"s1"},"directory":"/x/y"})");
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->kind, Kind::permission);
  EXPECT_EQ(signal->turn, sha256_hex("p1"));
  EXPECT_EQ(signal->event_id, sha256_hex("Permission:p1"));
  EXPECT_EQ(signal->project, "y");
  EXPECT_EQ(signal->project_id, sha256_hex("/x/y"));

  // A reply names the permission as requestID where the question used id. Both give the turn-like
  // value p1, but the kind prefix keeps their event ids apart.
  signal = mapped(Client::open_code, R"({"type":"permission.replied","data":{"requestID":"p1","sessionID":"s1"}})");
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->kind, Kind::answered);
  EXPECT_EQ(signal->event_id, sha256_hex("Answered:p1"));
  EXPECT_EQ(signal->project, "OpenCode");
  EXPECT_EQ(signal->project_id, sha256_hex("OpenCode"));

  // "data" wins over "properties", whatever its type.
  EXPECT_FALSE(mapped(Client::open_code,
                      R"({"type":"permission.asked","data":7,"properties":{"id":"p1","sessionID":"s1"}})"));
  // Three more ways to get no signal: no sessionID, a type that is not a permission event, and the
  // hook_event_name form that other clients use.
  EXPECT_FALSE(mapped(Client::open_code, R"({"type":"permission.asked","properties":{"id":"p1"}})"));
  EXPECT_FALSE(mapped(Client::open_code, R"({"type":"session.idle","properties":{"id":"p1","sessionID":"s1"}})"));
  EXPECT_FALSE(mapped(Client::open_code, R"({"hook_event_name":"Stop","session_id":"s1"})"));
}

// The UUID comes back in lower case, so the same terminal compares equal however its id was
// written.
TEST(HookEventsTest, TerminalIsTheUuidAfterTheLastColon) {
  EXPECT_EQ(terminal_from("w0t0p0:A3C2B1D0-1111-4222-8333-ABCDEF012345"), "a3c2b1d0-1111-4222-8333-abcdef012345");
  // With no colon the whole text is examined. It holds 32 hex digits, but split by a space instead
  // of hyphens, so it is refused.
  EXPECT_EQ(terminal_from("A3C2B1D011114222 8333ABCDEF012345"), std::nullopt);
  EXPECT_EQ(terminal_from("w0t0p0:not-a-uuid"), std::nullopt);
  EXPECT_EQ(terminal_from("w0t0p0:"), std::nullopt);
  EXPECT_EQ(terminal_from(std::nullopt), std::nullopt);
}

// The caller must fclose the result, which also deletes the temporary file. tmpfile opens in
// binary mode, so the byte count matches text.size() exactly, which the size limit cases rely on.
std::FILE* input_of(const std::string& text) {
  std::FILE* in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  // The position is at the end after writing; without the rewind the hook would start reading
  // there and find no input.
  std::rewind(in);
  return in;
}

TEST(HookInputTest, InputIsBoundedAndMustBeOneValue) {
  // Fails if it is ever asked for a platform, so each "ok" below also shows that run finished
  // without trying to reach a server.
  const auto no_platform = []() -> Result<control::ControlPlatform> { return fail("no platform"); };
  struct Case {
    std::string input;
    std::string outcome;
  };
  std::string exact = R"({"hook_event_name":"SubagentStop","pad":")";
  // Pads the object to exactly kMaxInput bytes; the 2 leaves room for the closing quote and brace.
  // This is the largest accepted input, and one byte more is oversized.
  exact += std::string(kMaxInput - exact.size() - 2, 'x') + "\"}";
  const std::vector<Case> cases = {
      {"", "Invalid hook input"},
      {"{} {}", "Invalid hook input"},
      {"{\"a\":", "Invalid hook input"},
      {std::string(kMaxInput + 1, ' '), "Oversized hook payload"},
      {exact, "ok"},
      {"[1,2]", "ok"},
      {R"({"hook_event_name":"Stop","session_id":"s1","stop_hook_active":true})", "ok"},
  };
  // Blank input one byte over the limit must be reported as oversized, not invalid. Well-formed
  // JSON that is no event, such as [1,2], succeeds quietly.
  for (const Case& c : cases) {
    std::FILE* in = input_of(c.input);
    auto outcome = run("/nowhere", "claude", in, no_platform);
    // The input is cut to 40 characters in the message because two of the cases are as long as the
    // limit.
    EXPECT_EQ(outcome ? "ok" : outcome.error().message(), c.outcome) << c.input.substr(0, 40);
    std::fclose(in);
  }
}

// Client names are case-sensitive: "claude" is accepted in the tests above, "Claude" is not.
TEST(HookInputTest, AnUnknownClientLeavesTheInputUnread) {
  std::FILE* in = input_of("{}");
  auto outcome = run("/nowhere", "Claude", in, [] { return control::ControlPlatform::system(); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Unknown hook client");
  // A position still at 0 shows that the name was checked before anything was read from the
  // stream.
  EXPECT_EQ(std::ftell(in), 0);
  std::fclose(in);
}

// Runs the hook's real entry point against a control server started by the test, or against none.
// The server is not started by default; a test that wants one calls start_server first.
class HookDeliveryTest : public control::testing::ControlServerTest {
 protected:
  Result<void> hook(std::string_view client, const std::string& input) {
    std::FILE* in = input_of(input);
    auto outcome = run(data_dir_, client, in, [this]() -> Result<control::ControlPlatform> { return client_platform(); });
    std::fclose(in);
    return outcome;
  }
  // The hook with its client on a clock moved on in small steps until the
  // hook ends: the outcome and the clock time moved.
  std::pair<Result<void>, std::chrono::milliseconds> hook_on_clock(std::string_view client, const std::string& input) {
    auto clock = std::make_shared<vurn::testing::TestClock>();
    // Set before the hook's thread starts, so that thread is certain to see the new clock.
    clock_ = clock;
    // The async policy is needed: a deferred task would not start until get(), wait_for would
    // never report ready, and the loop below could not see it end. The references captured stay
    // valid because get() is called before returning.
    auto outcome = std::async(std::launch::async, [&] { return hook(client, input); });
    const auto moved = clock->advance_until(
        [&] { return outcome.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        std::chrono::milliseconds(2), std::chrono::seconds(60));
    return {outcome.get(), moved};
  }
  // GoogleTest builds a new fixture for each test, so the recorded calls start out empty every
  // time.
  std::shared_ptr<testing::ConsoleHandler> console_ = std::make_shared<testing::ConsoleHandler>();
};

// An accepted signal must not be sent again, hence exactly one recorded call. It carries neither a
// request key nor an expected revision, and "signal" is its only parameter.
TEST_F(HookDeliveryTest, ASignalReachesTheServiceOnce) {
  start_server(console_);
  console_->script("agent.receive", {json::Value(json::Object{{"accepted", true}})});
  ASSERT_TRUE(hook("claude", R"({"hook_event_name":"Stop","session_id":"s1","turn_id":"t1"})"));
  auto calls = console_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "agent.receive");
  EXPECT_FALSE(calls[0].request_key);
  EXPECT_FALSE(calls[0].expected_revision);
  const json::Value* signal = calls[0].params.find("signal");
  ASSERT_TRUE(signal);
  // Reads the signal back through its JSON form, so fields lost or renamed on the way to the
  // server would show up here.
  auto read = json::from_value<Signal>(*signal);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->kind, domain::agent::Kind::finished);
  EXPECT_EQ(read->event_id, sha256_hex("Finished:t1:t1"));
  EXPECT_EQ(calls[0].params.as_object().size(), 1u);

  // Events that need no signal send nothing.
  ASSERT_TRUE(hook("claude", R"({"hook_event_name":"SubagentStop","session_id":"s1","turn_id":"t1"})"));
  ASSERT_TRUE(hook("claude", R"({"hook_event_name":"Whatever","session_id":"s1","turn_id":"t1"})"));
  // Calls accumulate over the test, so a count still at 1 means neither of the two later events
  // was sent.
  EXPECT_EQ(console_->calls().size(), 1u);
}

TEST_F(HookDeliveryTest, ARefusedSignalIsTriedTwiceThenReported) {
  start_server(console_);  // "agent.receive" unscripted: refused
  const auto [outcome, took] = hook_on_clock("codex", R"({"hook_event_name":"SessionEnd","session_id":"s1"})");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Notification unavailable");
  EXPECT_EQ(console_->methods(), (std::vector<std::string>{"agent.receive", "agent.receive"}));
  // Clock time, not real time: the retry does not follow at once but leaves at least 70 ms on the
  // test clock.
  EXPECT_GE(took, std::chrono::milliseconds(70));
}

// Answers "agent.receive" only after `delay` the first time.
class SlowHandler final : public control::RequestHandler {
 public:
  explicit SlowHandler(std::chrono::milliseconds delay) : delay_(delay) {}
  boost::asio::awaitable<control::RouterAnswer> handle_request(const control::ControlRequest&,
                                                               const control::RequestContext&) override {
    // fetch_add returns the count before adding, so only the first request sleeps. It is counted
    // on arrival, so an attempt the client abandons still shows in calls_.
    if (calls_.fetch_add(1) == 0) co_await runtime::sleep_for(delay_);
    co_return json::Value(json::Object{{"accepted", true}});
  }
  boost::asio::awaitable<bool> history_unlocked(const control::RequestContext&) override { co_return true; }
  boost::asio::awaitable<void> release_connection(const control::ConnectionId&) override { co_return; }
  // Atomic because the handler updates it while serving requests and the test reads it from its
  // own thread.
  std::atomic<int> calls_{0};

 private:
  std::chrono::milliseconds delay_;
};

TEST_F(HookDeliveryTest, AnAttemptThatOutlastsItsBoundIsDroppedAndRetried) {
  auto slow = std::make_shared<SlowHandler>(std::chrono::milliseconds(3000));
  start_server(slow);
  const auto [outcome, took] = hook_on_clock("claude", R"({"hook_event_name":"Stop","session_id":"s1","turn_id":"t1"})");
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(slow->calls_.load(), 2);  // the first answer, 3 s late, was not awaited
  // The first attempt uses up its bound of at least 450 ms, then comes the 70 ms pause seen in the
  // other retry tests: 520 ms in total, far below the handler's 3000 ms.
  EXPECT_GE(took, std::chrono::milliseconds(450 + 70));
}

// No start_server call, so there is nothing to connect to. The error is the same as for a refused
// signal, and the pause between the attempts still applies.
TEST_F(HookDeliveryTest, WithoutAServiceBothAttemptsFailQuickly) {
  const auto [outcome, took] = hook_on_clock("claude", R"({"hook_event_name":"Stop","session_id":"s1","turn_id":"t1"})");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Notification unavailable");
  EXPECT_GE(took, std::chrono::milliseconds(70));
}

}  // namespace
}  // namespace vurn::cli::agent_hooks

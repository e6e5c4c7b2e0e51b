// The MCP tools: the list under the permission object, argument checks,
// request keys, due times, result shaping and the outcome rule.

#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/model/agent.h"
#include "domain/json/text_writer.h"
#include "domain/operation/fingerprint.h"
#include "fake_service.h"
#include "runtime/runtime.h"

namespace vurn::mcp {
namespace {

using domain::operation::sha256_hex;

// Bad JSON in a test is reported as a failure and replaced by a default value, so the caller never
// dereferences an empty result.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

const json::Value kAll = json::Object{{"playback", true}, {"presence", true}, {"reminders", true}};

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = runtime::Runtime::start(1);
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
  }
  void TearDown() override { runtime_->shutdown(std::chrono::seconds(1)); }

  // The tools/call result for `name` with `arguments` (JSON text).
  json::Value call(std::string_view name, std::string_view arguments, const json::Value& permissions = kAll,
                   Client client = Client::claude) {
    json::Value params(json::Object{{"name", name}});
    // Empty text leaves the arguments member out altogether, which is a different request from
    // passing "{}".
    if (!arguments.empty()) params.set("arguments", parse(arguments));
    // call_tool is a coroutine, so block_on runs it to its end before the test looks at the
    // recorded calls. The id 9 is arbitrary and must come back in the response.
    json::Value response = runtime_->block_on(call_tool(std::move(params), client, permissions, "/data", 9, env_));
    EXPECT_EQ(*response.find("id"), json::Value(9));
    return *response.find("result");
  }
  // The error text of a tool error, else "(no error)".
  static std::string error_of(const json::Value& result) {
    if (*result.find("isError") != json::Value(true)) return "(no error)";
    // The error is nested: the first content block holds text that is itself JSON, with the
    // message in its error member.
    auto inner = json::parse(result.find("content")->as_array()[0].find("text")->as_string());
    return inner->find("error")->as_string();
  }

  // The order of these members matters. The callbacks in env_ hold a pointer to service_, so
  // service_ must be constructed first and destroyed last; runtime_, declared last, goes away
  // before both.
  testing::FakeService service_;
  Environment env_ = service_.environment();
  std::unique_ptr<runtime::Runtime> runtime_;
};

std::vector<std::string> names(const json::Value& list) {
  std::vector<std::string> out;
  for (const json::Value& tool : list.find("tools")->as_array()) out.push_back(tool.find("name")->as_string());
  return out;
}

TEST_F(ToolsTest, TheListFollowsThePermissionObject) {
  // A null permission value stands for no permissions at all, which leaves only vurn_speak.
  const json::Value speak_only = tool_list(nullptr);
  EXPECT_EQ(json::to_text(speak_only),
            R"({"tools":[{"description":"Queue exact speech text for VURN Desktop to speak aloud (or display via caption HUD according to user settings).",)"
            R"("inputSchema":{"additionalProperties":false,"properties":{"idempotency_key":{"description":"Stable ID for retries of this one request.","maxLength":80,"minLength":1,"type":"string"},)"
            R"("project":{"description":"Short non-sensitive project label, never a path.","maxLength":48,"type":"string"},)"
            R"("text":{"description":"Exact text VURN should speak to the user (1-10000 chars).","type":"string"}},"required":["text"],"type":"object"},"name":"vurn_speak"}]})");

  const json::Value all = tool_list(kAll);
  EXPECT_EQ(names(all), (std::vector<std::string>{"vurn_speak", "vurn_create_reminder", "vurn_list_reminders",
                                                  "vurn_presence_status", "vurn_playback_control",
                                                  "vurn_reminder_action"}));
  for (const json::Value& tool : all.find("tools")->as_array()) {
    const std::string& name = tool.find("name")->as_string();
    const bool keyed = tool.find("inputSchema")->find("properties")->find("idempotency_key") != nullptr;
    // The two tools that only read offer no idempotency key; the four that cause an effect do.
    EXPECT_EQ(keyed, name != "vurn_list_reminders" && name != "vurn_presence_status") << name;
  }
  EXPECT_EQ(json::to_text(*all.find("tools")->as_array()[3].find("inputSchema")),
            R"({"additionalProperties":false,"properties":{},"type":"object"})");
  // The schema for "at" names no type because both strings and numbers are accepted.
  EXPECT_EQ(json::to_text(*all.find("tools")->as_array()[1].find("inputSchema")->find("properties")->find("at")),
            R"({"description":"Due time as RFC3339 timestamp (e.g. '2026-12-03T15:30:00+08:00') or Unix epoch milliseconds."})");

  // Only the boolean true grants a permission. The string "true" and the number 1 do not, so the
  // playback and reminder tools drop out while presence stays.
  EXPECT_EQ(names(tool_list(parse(R"({"playback":"true","presence":true,"reminders":1})"))),
            (std::vector<std::string>{"vurn_speak", "vurn_presence_status"}));
  // Unknown names are refused even when every permission is granted.
  EXPECT_FALSE(tool_allowed("vurn_unknown", kAll));
  EXPECT_FALSE(tool_allowed("", kAll));
}

TEST_F(ToolsTest, AToolNotAllowedIsRefusedWithoutTheService) {
  const json::Value result = call("vurn_list_reminders", "{}", nullptr);
  EXPECT_EQ(json::to_text(result),
            R"({"content":[{"text":"{\n  \"error\": \"Tool unavailable. Check VURN permissions and screen lock. )"
            R"(With a history password, MCP only supports vurn_speak.\"\n}","type":"text"}],"isError":true})");
  // A name that does not exist gives the same text as a tool that is withheld.
  EXPECT_EQ(error_of(call("nope", "")), error_of(result));
  // The fake records a call before it answers or refuses, so an empty record proves that nothing
  // was sent.
  EXPECT_TRUE(service_.calls.empty());
}

TEST_F(ToolsTest, SpeakSendsAReportSignalUnderItsRequestKey) {
  service_.answers.emplace("agent.receive", parse(R"({"accepted":true,"duplicate":false})"));
  // Text and key are both padded with spaces; the values expected below are trimmed.
  const json::Value result = call("vurn_speak", R"({"text":"  done  ","project":"shop","idempotency_key":" k1 "})");
  EXPECT_EQ(error_of(result), "(no error)");
  EXPECT_EQ(result.find("content")->as_array()[0].find("text")->as_string(),
            "{\n  \"accepted\": true,\n  \"duplicate\": false\n}");
  ASSERT_EQ(service_.calls.size(), 1u);
  // This has to be a copy: later calls append to the vector and may move its elements, which would
  // leave a reference dangling.
  const auto sent = service_.calls[0];
  EXPECT_EQ(sent.method, "agent.receive");
  EXPECT_EQ(sent.request_key, "mcp:vurn_speak:k1");
  EXPECT_EQ(*sent.params.find("text"), json::Value("done"));
  // Decoding into the model type checks that the signal as a whole is well formed, not just the
  // members compared below.
  auto signal = json::from_value<domain::model::Signal>(*sent.params.find("signal"));
  ASSERT_TRUE(signal) << signal.error().message();
  EXPECT_EQ(signal->kind, domain::agent::Kind::report);
  EXPECT_EQ(signal->project, "shop");
  // The project id is the hash of the label and the session is the hash of the client's display
  // name. The event id hashes the full request key, so a retry with the same key names the same
  // event.
  EXPECT_EQ(signal->project_id, sha256_hex("shop"));
  EXPECT_EQ(signal->session, sha256_hex("Claude Code"));
  EXPECT_EQ(signal->event_id, sha256_hex("mcp:vurn_speak:k1"));
  EXPECT_EQ(signal->occurred_at, 1700000000000);
  EXPECT_FALSE(signal->turn);
  EXPECT_FALSE(signal->terminal);

  // The same call again carries the same key and event.
  call("vurn_speak", R"({"text":"done","project":"shop","idempotency_key":"k1"})");
  // The key was " k1 " before and is "k1" now. Trimming comes before the request key is built, so
  // both calls count as one request.
  EXPECT_EQ(service_.calls[1].request_key, sent.request_key);
  EXPECT_EQ(*service_.calls[1].params.find("signal")->find("event_id"), *sent.params.find("signal")->find("event_id"));

  // Labels that are no project give the client's name; no key gives a fresh UUID.
  for (const std::string& project : {std::string(49, 'a'), std::string("a/b")}) {
    // A label of 49 characters is one over the limit and "a/b" looks like a path, so neither is
    // sent. The null permissions show that speaking needs none.
    call("vurn_speak", R"({"text":"x","project":")" + project + "\"}", nullptr, Client::codex);
    EXPECT_EQ(*service_.calls.back().params.find("signal")->find("project"), json::Value("Codex"));
  }
  // The fake numbers its UUIDs from 0. The suffix 1 belongs to the second call without a key, so
  // the two keyed calls drew none.
  EXPECT_EQ(service_.calls.back().request_key, "mcp:vurn_speak:00000000-0000-4000-8000-000000000001");

  EXPECT_EQ(error_of(call("vurn_speak", R"({"text":" \n "})")), "text is required");
  EXPECT_EQ(error_of(call("vurn_speak", R"({"text":5})")), "text is required");
  // Two keyed calls and two without a key were sent; the two with unusable text never reached the
  // service.
  EXPECT_EQ(service_.calls.size(), 4u);
}

TEST_F(ToolsTest, IdempotencyKeysAreBoundedAndHashedWhenLong) {
  // The character takes three bytes in UTF-8, so thirty of them make 90 bytes.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "你";
  struct Case {
    std::string key;  // JSON text of the idempotency_key member
    std::string outcome;
  };
  const std::string bad = "idempotency_key must be 1-80 characters without control characters";
  // The limit of 80 counts characters, but hashing depends on size in bytes. Eighty one-byte
  // letters are kept as they are, while thirty characters of 90 bytes pass the limit and are
  // hashed under another prefix. Spaces are trimmed before the check, so a key of spaces alone
  // counts as empty. U+0085 is refused as a control character although it lies outside ASCII.
  const std::vector<Case> cases = {
      {"\"" + std::string(80, 'k') + "\"", "mcp:vurn_create_reminder:" + std::string(80, 'k')},
      {"\"" + std::string(81, 'k') + "\"", bad},
      {"\"" + thirty + "\"", "mcp-sha256:vurn_create_reminder:" + sha256_hex(thirty)},
      {R"("a\tb")", bad},
      {R"("a\u0085b")", bad},
      {R"("  ")", bad},
      {R"("")", bad},
      {"7", bad},
      {R"("  k  ")", "mcp:vurn_create_reminder:k"},
  };
  for (const Case& c : cases) {
    // The key is spliced in as raw JSON, so a case can also test another type, such as the number
    // 7.
    auto key = request_key("vurn_create_reminder", parse(R"({"idempotency_key":)" + c.key + "}"), env_);
    EXPECT_EQ(key ? *key : key.error().message(), c.outcome) << c.key;
  }
  // The key is checked before the other arguments.
  EXPECT_EQ(error_of(call("vurn_create_reminder", R"({"idempotency_key":"\t"})")), bad);
  // The reading tools ignore it.
  service_.answers.emplace("workspace.get", json::Value(json::Object{}));
  EXPECT_EQ(error_of(call("vurn_presence_status", R"({"idempotency_key":"\t"})")), "(no error)");
  EXPECT_FALSE(service_.calls.back().request_key);
}

TEST_F(ToolsTest, DueTimesAreDigitsDatesOrWholeNumbers) {
  // Digits, as a number or as a string, must give a whole value from 1 to the largest 64-bit
  // signed integer; one more is refused rather than wrapped. 2e3 passes because its value is
  // whole. A date may lie before 1970: half a second before the epoch gives -500, although "-5" as
  // digits is refused.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {R"("2026-12-03T15:30:00+08:00")", 1796283000000},
      {R"(" 2026-12-03T07:30:00.1239Z ")", 1796283000123},
      {R"("1796283000000")", 1796283000000},
      {R"("+5")", 5},
      {"1796283000000", 1796283000000},
      {"9223372036854775807", 9223372036854775807},
      {"2e3", 2000},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {R"("-5")", std::nullopt},
      {R"("0")", std::nullopt},
      {R"("9223372036854775808")", std::nullopt},
      {R"("2024-02-29t00:00:00-01:30")", 1709170200000},
      {R"("1969-12-31T23:59:59.5z")", -500},
      {R"("2026-02-30T00:00:00Z")", std::nullopt},
      {R"("2026-12-03T24:00:00Z")", std::nullopt},
      {R"("2026-12-03T15:30:00+0800")", std::nullopt},
      {R"("2026-12-03 15:30:00+08:00")", std::nullopt},
      {R"("2026-12-03T15:30:00")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
  };
  // Fractions of a second are cut to milliseconds, not rounded: .1239 gives 123. Offsets are
  // subtracted, so midnight at -01:30 is 01:30 UTC. A lower-case t or z is accepted. Days that do
  // not exist, hour 24, an offset without its colon, a space in place of the T and a missing
  // offset are all refused.
  for (const auto& [text, due] : cases) EXPECT_EQ(parse_due_time(parse(text)), due) << text;

  // A missing time and an unusable one have separate messages, and an explicit null belongs to the
  // second kind.
  EXPECT_EQ(error_of(call("vurn_create_reminder", R"({"text":"tea"})")), "at is required");
  EXPECT_EQ(error_of(call("vurn_create_reminder", R"({"text":"tea","at":null})")), "invalid at timestamp");
  EXPECT_EQ(error_of(call("vurn_create_reminder", R"({"at":5})")), "text is required");
  EXPECT_TRUE(service_.calls.empty());
  service_.answers.emplace("create_reminder", json::Value(json::Object{{"id", "r1"}}));
  call("vurn_create_reminder", R"({"text":" tea ","at":"2026-12-03T15:30:00+08:00","idempotency_key":"r"})");
  ASSERT_EQ(service_.calls.size(), 1u);
  // The service gets the time as epoch milliseconds whichever form the caller used, and the text
  // trimmed.
  EXPECT_EQ(json::to_text(service_.calls[0].params), R"({"at":1796283000000,"text":"tea"})");
  EXPECT_EQ(service_.calls[0].request_key, "mcp:vurn_create_reminder:r");
}

TEST_F(ToolsTest, PlaybackAndReminderActionsBecomeTheirRequests) {
  // Each right-hand side is the control method, a space and its compact parameters. Pause and stop
  // share one method and pass the action on; mute and unmute share another that takes a boolean.
  const std::vector<std::pair<std::string, std::string>> playback = {
      {"check_and_speak", R"(check_and_speak {})"}, {"pause", R"(player_action {"action":"pause"})"},
      {"stop", R"(player_action {"action":"stop"})"}, {"mute", R"(set_muted {"muted":true})"},
      {"unmute", R"(set_muted {"muted":false})"},
  };
  for (const auto& [action, request] : playback) {
    call("vurn_playback_control", R"({"action":")" + action + "\"}");
    // back() on an empty vector is undefined, so the test stops here if nothing was sent.
    ASSERT_FALSE(service_.calls.empty());
    EXPECT_EQ(service_.calls.back().method + " " + json::to_text(service_.calls.back().params), request);
    // No key was given, so the part after this prefix is a generated UUID, and only the prefix is
    // compared.
    EXPECT_TRUE(service_.calls.back().request_key->starts_with("mcp:vurn_playback_control:"));
  }
  // set_muted is refused by this service: the tool error carries its text.
  EXPECT_EQ(error_of(call("vurn_playback_control", R"({"action":"mute"})")), "method_not_found: Unknown control method");
  // The count is kept so that the refused calls below can be shown to add nothing to it.
  const std::size_t sent = service_.calls.size();
  // Actions are matched with exact case, and leaving out the arguments is treated like an unknown
  // action.
  EXPECT_EQ(error_of(call("vurn_playback_control", R"({"action":"Pause"})")), "Unsupported playback action");
  EXPECT_EQ(error_of(call("vurn_playback_control", "")), "Unsupported playback action");

  const std::string bad = "Valid reminder id and action (snooze/handled/cancel) are required";
  EXPECT_EQ(error_of(call("vurn_reminder_action", R"({"id":"j1","action":"SNOOZE"})")), bad);
  EXPECT_EQ(error_of(call("vurn_reminder_action", R"({"id":"","action":"snooze"})")), bad);
  EXPECT_EQ(error_of(call("vurn_reminder_action", R"({"action":"cancel"})")), bad);
  EXPECT_EQ(service_.calls.size(), sent);
  call("vurn_reminder_action", R"({"id":" j1","action":"handled"})");
  // The id is sent exactly as given, leading space included, unlike text and keys, which are
  // trimmed. The reminder_only flag is added by the tool and is not an argument.
  EXPECT_EQ(json::to_text(service_.calls.back().params), R"({"action":"handled","id":" j1","reminder_only":true})");
}

TEST_F(ToolsTest, ListedRemindersAreReducedAndPagedAlongside) {
  // The reply holds an item with an unwanted member and an item that is not an object, to show how
  // both are reduced.
  service_.answers.emplace("get_reminders", parse(R"({"items":[{"id":"j1","text":"tea","ready_at":5,"status":"queued","secret":"x"},7],
                                                      "plans":[],"total":2,"next":null,"extra":true})"));
  const json::Value result = call("vurn_list_reminders", R"({"limit":5})");
  // An argument the caller left out is sent as null rather than omitted, and plans are requested
  // without the caller asking.
  EXPECT_EQ(json::to_text(service_.calls[0].params), R"({"include_plans":true,"limit":5,"offset":null})");
  EXPECT_FALSE(service_.calls[0].request_key);
  const json::Array& content = result.find("content")->as_array();
  ASSERT_EQ(content.size(), 2u);
  // Items keep four members, so "secret" disappears. The bare 7 is not dropped but becomes an item
  // with four nulls, which keeps the number of items unchanged.
  EXPECT_EQ(json::to_text(*json::parse(content[0].find("text")->as_string())),
            R"([{"id":"j1","ready_at":5,"status":"queued","text":"tea"},{"id":null,"ready_at":null,"status":null,"text":null}])");
  // Paging details travel in a second text block. plan_total is null because the reply has no such
  // member.
  EXPECT_EQ(content[1].find("text")->as_string(), R"({"next":null,"plan_total":null,"plans":[],"total":2})");
  // The structured form reduces the items but keeps the other top-level members, so "extra"
  // survives here.
  EXPECT_EQ(json::to_text(*result.find("structuredContent")),
            R"({"extra":true,"items":[{"id":"j1","ready_at":5,"status":"queued","text":"tea"},)"
            R"({"id":null,"ready_at":null,"status":null,"text":null}],"next":null,"plans":[],"total":2})");
  EXPECT_EQ(*result.find("isError"), json::Value(false));

  // emplace would leave the earlier answer in place, so it has to be overwritten. Here items is an
  // object instead of an array, and the result then has no structured content.
  service_.answers.insert_or_assign("get_reminders", parse(R"({"items":{}})"));
  const json::Value plain = call("vurn_list_reminders", "");
  EXPECT_EQ(plain.find("structuredContent"), nullptr);
  EXPECT_EQ(json::to_text(service_.calls[1].params), R"({"include_plans":true,"limit":null,"offset":null})");
}

TEST_F(ToolsTest, PresenceIsSummarisedWithoutPrivateState) {
  service_.answers.emplace(
      "workspace.get",
      parse(R"({"presence":{"state":"present","locked":false,"camera_busy":true,"calendar_busy":"yes"},
                "playback":{"status":"idle","paused":false},"settings":{"muted":true,"caption_mode":"off","secret":1},
                "counts":{"queued":3,"other":1},"messages":["private"]})"));
  const json::Value result = call("vurn_presence_status", "");
  // The summary is built from chosen members, so the messages, the secret setting and the other
  // count do not appear. "meeting" is not in the reply; it is derived, and is true here while the
  // camera is busy.
  EXPECT_EQ(result.find("content")->as_array()[0].find("text")->as_string(),
            "{\n  \"caption_mode\": \"off\",\n  \"counts\": {\n    \"queued\": 3\n  },\n  \"muted\": true,\n"
            "  \"playback\": {\n    \"paused\": false,\n    \"status\": \"idle\"\n  },\n  \"presence\": {\n"
            "    \"locked\": false,\n    \"meeting\": true,\n    \"state\": \"present\"\n  }\n}");
  service_.answers.insert_or_assign("workspace.get", parse(R"({"presence":7})"));
  // With presence unusable and everything else absent, the summary keeps its full shape. Missing
  // values become null, except muted and meeting, which become false.
  EXPECT_EQ(json::to_text(*json::parse(call("vurn_presence_status", "").find("content")->as_array()[0].find("text")->as_string())),
            R"({"caption_mode":null,"counts":{"queued":null},"muted":false,"playback":{"paused":null,"status":null},)"
            R"("presence":{"locked":null,"meeting":false,"state":null}})");
}

TEST_F(ToolsTest, AStoredOperationThatDidNotSucceedIsAnError) {
  // An operation member passes only with the state "succeeded". A state that is running, of the
  // wrong type or unreadable is reported as unconfirmed, since the work may still finish and a
  // blind retry could repeat it. The stored error "old" is not shown. Results without an operation
  // member count as success.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"operation":{"state":"succeeded"}})", "(no error)"},
      {R"({"operation":{"state":"cancelled"}})", "The original operation was cancelled."},
      {R"({"operation":{"state":"failed"},"error":"old"})", "The original operation failed."},
      {R"({"operation":{"state":"running"}})", "Completion is unconfirmed. Check the original operation before retrying."},
      {R"({"operation":{"state":5}})", "Completion is unconfirmed. Check the original operation before retrying."},
      {R"({"operation":"succeeded"})", "Completion is unconfirmed. Check the original operation before retrying."},
      {R"({"job":{}})", "(no error)"},
      {R"("plain")", "(no error)"},
  };
  for (const auto& [result, error] : cases) EXPECT_EQ(error_of(outcome_message(parse(result))), error) << result;
  // A string result is written as JSON text, so its quotes remain.
  EXPECT_EQ(outcome_message(parse(R"("plain")")).find("content")->as_array()[0].find("text")->as_string(), "\"plain\"");
}

}  // namespace
}  // namespace vurn::mcp

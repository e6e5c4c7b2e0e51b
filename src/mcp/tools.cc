/*
 * Describes the tools to the client and turns a tool call into one control request to the service.
 * call_tool checks the permission, makes a request key for a writing tool, lets build_request
 * check the arguments, sends the request and shapes the answer. A step that fails ends the call
 * with a tool result marked as an error, not with a JSON-RPC error, and before sending this means
 * the service is not asked. kTools drives both the listing and the checks, so a tool that is
 * hidden from the list is also refused when called.
 */
#include "mcp/tools.h"

#include <array>
#include <limits>
#include <utility>

#include "domain/agent/report_signal.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/operation/fingerprint.h"
#include "domain/text/rfc3339_time.h"
#include "domain/text/unsigned_decimal.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"
#include "mcp/server.h"

namespace vurn::mcp {
namespace {

namespace asio = boost::asio;

// Answers an unknown tool name and a missing permission alike.
constexpr std::string_view kUnavailable =
    "Tool unavailable. Check VURN permissions and screen lock. With a history password, MCP only supports "
    "vurn_speak.";
constexpr std::string_view kBadKey = "idempotency_key must be 1-80 characters without control characters";
// Applied twice in request_key: to the characters of the key as given, then to the bytes of the
// trimmed key.
constexpr std::size_t kMaxKey = 80;

// A row alone does not make a tool: tool_schema, tool_description and build_request each pick by
// name and treat a name they do not test for as vurn_reminder_action.
struct Tool {
  std::string_view name;
  // Otherwise the member of the permissions answer that must be true.
  std::string_view permission;  // empty: always available
  // Decides both whether the schema offers idempotency_key and whether call_tool makes a request
  // key.
  bool writing;
};

// tools/list keeps this order.
constexpr std::array<Tool, 6> kTools{{
    {"vurn_speak", "", true},
    {"vurn_create_reminder", "reminders", true},
    {"vurn_list_reminders", "reminders", false},
    {"vurn_presence_status", "presence", false},
    {"vurn_playback_control", "playback", true},
    {"vurn_reminder_action", "reminders", true},
}};

// The pointer leads into the constant table and stays valid; null means there is no such tool.
const Tool* find_tool(std::string_view name) {
  for (const Tool& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

json::Value text_property(std::string_view description) {
  return json::Object{{"description", description}, {"type", "string"}};
}

json::Value enum_property(std::string_view description, json::Array values) {
  return json::Object{{"description", description}, {"enum", std::move(values)}, {"type", "string"}};
}

// Without a `required` list the member is left out altogether, not written as an empty array.
json::Value schema(json::Object properties, std::optional<json::Array> required) {
  json::Object out{{"additionalProperties", false}, {"properties", std::move(properties)}, {"type", "object"}};
  if (required) out.emplace("required", std::move(*required));
  return out;
}

json::Value tool_schema(std::string_view name) {
  if (name == "vurn_speak") {
    return schema({{"text", text_property("Exact text VURN should speak to the user (1-10000 chars).")},
                   {"project", json::Object{{"description", "Short non-sensitive project label, never a path."},
                                            {"maxLength", 48},
                                            {"type", "string"}}}},
                  json::Array{"text"});
  }
  // "at" carries no "type" because parse_due_time takes both strings and numbers.
  if (name == "vurn_create_reminder") {
    return schema(
        {{"text", text_property("Reminder message to speak when due.")},
         {"at", json::Object{{"description",
                              "Due time as RFC3339 timestamp (e.g. '2026-12-03T15:30:00+08:00') or Unix epoch "
                              "milliseconds."}}}},
        json::Array{"text", "at"});
  }
  if (name == "vurn_list_reminders") {
    return schema({{"offset", json::Object{{"minimum", 0}, {"type", "integer"}}},
                   {"limit", json::Object{{"maximum", 100}, {"minimum", 1}, {"type", "integer"}}}},
                  std::nullopt);
  }
  if (name == "vurn_presence_status") return schema({}, std::nullopt);
  if (name == "vurn_playback_control") {
    return schema({{"action", enum_property("Playback control action to execute.",
                                            {"check_and_speak", "pause", "resume", "skip", "stop", "mute", "unmute"})}},
                  json::Array{"action"});
  }
  // Reached by vurn_reminder_action, the one name of kTools not tested above.
  return schema({{"id", text_property("Reminder job ID.")},
                 {"action", enum_property("Action to apply to the reminder.", {"snooze", "handled", "cancel"})}},
                json::Array{"id", "action"});
}

std::string_view tool_description(std::string_view name) {
  if (name == "vurn_speak") {
    return "Queue exact speech text for VURN Desktop to speak aloud (or display via caption HUD according to user "
           "settings).";
  }
  if (name == "vurn_create_reminder") return "Schedule a one-time voice reminder in VURN Desktop.";
  if (name == "vurn_list_reminders") {
    return "List pending occurrences (items) and active reminder plans (plans). Pass next as offset for another "
           "page. Only occurrence IDs support vurn_reminder_action.";
  }
  if (name == "vurn_presence_status") {
    return "Read current desktop presence state (present/away/locked), meeting/mute/caption status, and pending "
           "speech counts without reading private message bodies.";
  }
  if (name == "vurn_playback_control") return "Control VURN playback or check for queued messages.";
  return "Update an existing reminder occurrence (snooze 10 minutes, mark handled, or cancel).";
}

// member_or_null and nested return references to this value, so it has to outlive their calls.
const json::Value kNull;

// An absent member and a null one look the same to the caller. The reference may lead into
// `value`, so it must not be kept beyond it.
const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found ? *found : kNull;
}

// A string that is not blank, trimmed.
std::optional<std::string> present_text(const json::Value& arguments, std::string_view key) {
  const json::Value* value = arguments.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = domain::text::trim_white_space(value->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Covers the control characters below space, DEL and the range U+0080 to U+009F. U+0085 is
// refused, for instance, while U+00A0 passes.
bool forbidden_in_key(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (text == v) return true;
  }
  return false;
}

// The caller must have checked that "items" is an array, as the pointer is used here without a
// test. Each item is cut down to four members, null where one is absent. The first text block
// holds these items, the second the paging members and plans.
json::Value list_shaped(json::Value result) {
  json::Array reduced;
  for (const json::Value& item : result.find("items")->as_array()) {
    reduced.push_back(json::Object{{"id", member_or_null(item, "id")},
                                   {"ready_at", member_or_null(item, "ready_at")},
                                   {"status", member_or_null(item, "status")},
                                   {"text", member_or_null(item, "text")}});
  }
  const json::Value items(reduced);
  const json::Value page(json::Object{{"next", member_or_null(result, "next")},
                                      {"plan_total", member_or_null(result, "plan_total")},
                                      {"plans", member_or_null(result, "plans")},
                                      {"total", member_or_null(result, "total")}});
  // structuredContent keeps the other members of the service's answer; just its items are swapped
  // for the reduced ones.
  result.set("items", items);
  return json::Object{{"content", json::Array{json::Object{{"text", json::to_pretty_text(items)}, {"type", "text"}},
                                              json::Object{{"text", json::to_text(page)}, {"type", "text"}}}},
                      {"isError", false},
                      {"structuredContent", std::move(result)}};
}

const json::Value& nested(const json::Value& result, std::string_view outer, std::string_view inner) {
  const json::Value* container = result.find(outer);
  return container ? member_or_null(*container, inner) : kNull;
}

// Picks a fixed set of members out of the workspace answer; apart from `meeting` and `muted`, what
// is absent is shown as null.
json::Value status_summary(const json::Value& result) {
  auto is_true = [&](std::string_view key) { return nested(result, "presence", key) == json::Value(true); };
  // One flag that is exactly true is enough, and an absent or null flag counts as not busy:
  // microphone null, calendar true and camera false give a meeting.
  const bool meeting = is_true("microphone_busy") || is_true("calendar_busy") || is_true("camera_busy");
  // The playback value wins if it is a boolean, then the settings value, then false. With playback
  // null and settings true the result is true; with playback false and settings true it is false.
  json::Value muted(false);
  if (const json::Value& m = nested(result, "playback", "muted"); m.is_bool()) {
    muted = m;
  } else if (const json::Value& s = nested(result, "settings", "muted"); s.is_bool()) {
    muted = s;
  }
  return json::Object{
      {"caption_mode", nested(result, "settings", "caption_mode")},
      {"counts", json::Object{{"queued", nested(result, "counts", "queued")}}},
      {"muted", std::move(muted)},
      {"playback",
       json::Object{{"paused", nested(result, "playback", "paused")}, {"status", nested(result, "playback", "status")}}},
      {"presence", json::Object{{"locked", nested(result, "presence", "locked")},
                                {"meeting", meeting},
                                {"state", nested(result, "presence", "state")}}},
  };
}

// A control request, or the tool error to answer in its place.
struct Request {
  std::string method;
  json::Value params;
  // Set for the writing tools, empty for the two that only read.
  std::optional<std::string> key;
};

// Expects a name that has passed tool_allowed, and a key if that tool is a writing one. Arguments
// are checked here, so a bad one is answered without a call to the service.
Result<Request> build_request(std::string_view name, const json::Value& arguments, std::optional<std::string> key,
                              Client client, const Environment& environment) {
  if (name == "vurn_speak") {
    const auto text = present_text(arguments, "text");
    if (!text) return fail("text is required");
    const json::Value* project = arguments.find("project");
    std::optional<std::string_view> label;
    // A project that is not a string is ignored, not refused. The view leads into `arguments`,
    // which outlives its use.
    if (project && project->is_string()) label = project->as_string();
    // Reading `*key` relies on vurn_speak being marked as writing in kTools, since that is what
    // makes call_tool fill the key.
    const auto signal = domain::agent::report_signal(client, label, *key, environment.now_ms());
    return Request{"agent.receive", json::Object{{"signal", json::to_value(signal)}, {"text", *text}}, key};
  }
  if (name == "vurn_create_reminder") {
    const auto text = present_text(arguments, "text");
    if (!text) return fail("text is required");
    auto at = due_time_argument(arguments);
    if (!at) return std::unexpected(at.error());
    return Request{"create_reminder", json::Object{{"at", *at}, {"text", *text}}, key};
  }
  // Offset and limit go on as given, or as null when absent.
  if (name == "vurn_list_reminders") {
    return Request{"get_reminders",
                   json::Object{{"include_plans", true},
                                {"limit", member_or_null(arguments, "limit")},
                                {"offset", member_or_null(arguments, "offset")}},
                   std::nullopt};
  }
  if (name == "vurn_presence_status") return Request{"workspace.get", json::Object{}, std::nullopt};
  if (name == "vurn_playback_control") {
    const json::Value* action = arguments.find("action");
    // A missing or non-string action becomes the empty string, matches no branch below and ends in
    // the error.
    const std::string_view text = action && action->is_string() ? std::string_view(action->as_string()) : "";
    if (text == "check_and_speak") return Request{"check_and_speak", json::Object{}, key};
    if (is_one_of(text, {"pause", "resume", "skip", "stop"})) {
      return Request{"player_action", json::Object{{"action", text}}, key};
    }
    // Two actions share one method: "mute" sends muted true, "unmute" sends muted false.
    if (text == "mute" || text == "unmute") return Request{"set_muted", json::Object{{"muted", text == "mute"}}, key};
    return fail("Unsupported playback action");
  }
  // What is left is vurn_reminder_action. Both values are checked before they are copied into the
  // request.
  const json::Value* id = arguments.find("id");
  const json::Value* action = arguments.find("action");
  if (!id || !id->is_string() || id->as_string().empty() || !action || !action->is_string() ||
      !is_one_of(action->as_string(), {"snooze", "handled", "cancel"})) {
    return fail("Valid reminder id and action (snooze/handled/cancel) are required");
  }
  return Request{"job_action", json::Object{{"action", *action}, {"id", *id}, {"reminder_only", true}}, key};
}

}  // namespace

bool tool_allowed(std::string_view name, const json::Value& permissions) {
  const Tool* tool = find_tool(name);
  if (!tool) return false;
  if (tool->permission.empty()) return true;
  // Just the JSON value true grants the tool; an absent member refuses it.
  return member_or_null(permissions, tool->permission) == json::Value(true);
}

// With no permission granted the list holds vurn_speak alone; with just "reminders" true it also
// holds the three reminder tools.
json::Value tool_list(const json::Value& permissions) {
  json::Array tools;
  for (const Tool& tool : kTools) {
    if (!tool_allowed(tool.name, permissions)) continue;
    json::Value input = tool_schema(tool.name);
    if (tool.writing) {
      // Added to the writing tools in one place and left out of "required", because request_key
      // makes a key when none is given. The "properties" member is there because schema() writes
      // it for each tool.
      input.as_object()["properties"].set("idempotency_key",
                                          json::Object{{"description", "Stable ID for retries of this one request."},
                                                       {"maxLength", 80},
                                                       {"minLength", 1},
                                                       {"type", "string"}});
    }
    tools.push_back(json::Object{
        {"description", tool_description(tool.name)}, {"inputSchema", std::move(input)}, {"name", tool.name}});
  }
  return json::Object{{"tools", std::move(tools)}};
}

// The tool name is part of the key, so one client key used with two tools gives two different
// request keys: "a1" becomes "mcp:vurn_speak:a1" for vurn_speak. Without a given key each call
// gets a new UUID, so a retry is not recognisable as the same request.
Result<std::string> request_key(std::string_view tool, const json::Value& arguments, const Environment& environment) {
  const json::Value* given = arguments.find("idempotency_key");
  if (!given) {
    auto uuid = environment.new_uuid();
    if (!uuid) return fail("Secure random source unavailable; request key not created");
    return "mcp:" + std::string(tool) + ":" + *uuid;
  }
  if (!given->is_string()) return fail(std::string(kBadKey));
  const std::string& text = given->as_string();
  // Comes before the loop, so that decode_at meets only valid sequences.
  if (!domain::text::is_valid_utf8(text)) return fail(std::string(kBadKey));
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = domain::text::decode_at(text, pos);
    // Works on the untrimmed text: surrounding blanks count towards the 80 characters, and a
    // trailing line feed is refused rather than trimmed off. The loop stops at the 81st character.
    if (forbidden_in_key(decoded.value) || ++characters > kMaxKey) return fail(std::string(kBadKey));
    pos += decoded.length;
  }
  const std::string_view trimmed = domain::text::trim_white_space(text);
  if (trimmed.empty()) return fail(std::string(kBadKey));
  // This limit is in bytes, so a key within 80 characters can still exceed it. 26 characters of
  // three bytes each make 78 bytes and are kept as they are; 30 make 90 bytes and are replaced by
  // their hash. The different prefix keeps hashed keys apart from literal ones.
  if (trimmed.size() <= kMaxKey) return "mcp:" + std::string(tool) + ":" + std::string(trimmed);
  return "mcp-sha256:" + std::string(tool) + ":" + domain::operation::sha256_hex(trimmed);
}

// Gives milliseconds since the Unix epoch. Numbers must lie between 1 and the largest signed
// 64-bit value, whether sent as a string, an integer or a float.
std::optional<std::int64_t> parse_due_time(const json::Value& value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (value.is_string()) {
    const std::string_view trimmed = domain::text::trim_white_space(value.as_string());
    const std::string_view digits = trimmed.starts_with('+') ? trimmed.substr(1) : trimmed;
    // Chooses how the string is read. "1700000000000", with or without a leading plus, is taken as
    // milliseconds, while "2026-12-03T15:30:00+08:00" holds other characters and goes to the
    // RFC3339 parser.
    const bool numeric = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (numeric) {
      const auto number = domain::text::parse_unsigned_decimal(trimmed);
      if (number && *number > 0 && *number <= kMax) return static_cast<std::int64_t>(*number);
      // A string of digits that is zero or too large ends here and is not tried as a date.
      return std::nullopt;
    }
    return domain::text::parse_rfc3339_ms(trimmed);
  }
  if (value.kind() == json::Value::Kind::kUnsigned) {
    if (value.as_unsigned() >= 1 && value.as_unsigned() <= kMax) return static_cast<std::int64_t>(value.as_unsigned());
    return std::nullopt;
  }
  if (value.kind() == json::Value::Kind::kFloat) {
    // A whole number written with a fraction or exponent.
    const double d = value.as_float();
    // The range tests must come first, because converting a double outside the 64-bit range is
    // undefined. The upper bound is 2^63 itself, hence the strict comparison. 1.7e12 survives the
    // round trip and is accepted; 1.5 comes back as 1 and is refused, and NaN fails the first
    // test.
    if (d >= 1 && d < 9223372036854775808.0 && d == static_cast<double>(static_cast<std::int64_t>(d))) {
      return static_cast<std::int64_t>(d);
    }
  }
  // Negative integers, fractions and other kinds are no due time.
  return std::nullopt;
}

// Tells a missing time from an unusable one, so the client sees which it has to correct.
Result<std::int64_t> due_time_argument(const json::Value& arguments) {
  const json::Value* at = arguments.find("at");
  if (!at) return fail("at is required");
  auto due = parse_due_time(*at);
  if (!due) return fail("invalid at timestamp");
  return *due;
}

json::Value tool_result(const json::Value& value, bool is_error) {
  return json::Object{{"content", json::Array{json::Object{{"text", json::to_pretty_text(value)}, {"type", "text"}}}},
                      {"isError", is_error}};
}

// The message is wrapped as an object with one "error" member, so failed calls and failed
// operations carry their text under the same name.
json::Value tool_error(std::string_view message) { return tool_result(json::Object{{"error", message}}, true); }

// An answer without "operation" counts as success. With one, only the state "succeeded" does; any
// other state, or none, gives an error result.
json::Value outcome_message(json::Value result) {
  const json::Value* operation = result.find("operation");
  if (!operation) return tool_result(result, false);
  const json::Value& state = member_or_null(*operation, "state");
  // The default for a state that is missing, not a string or not named below. With "running", for
  // instance, the client is told to check before retrying, since the work may still be done.
  std::string_view error = "Completion is unconfirmed. Check the original operation before retrying.";
  if (operation->is_object() && state.is_string()) {
    if (state.as_string() == "succeeded") return tool_result(result, false);
    if (state.as_string() == "cancelled") error = "The original operation was cancelled.";
    if (state.as_string() == "failed") error = "The original operation failed.";
  }
  // Adds the text to the service's answer, so the operation's details still reach the client.
  // `state` leads into `result` and is not used after this change.
  result.set("error", error);
  return tool_result(result, true);
}

// The permission is checked before anything else is read from the call, and the key is made before
// the request that carries it.
asio::awaitable<json::Value> call_tool(json::Value params, Client client, json::Value permissions,
                                       std::string data_dir, json::Value id, const Environment& environment) {
  const json::Value* name_value = params.find("name");
  const std::string name = name_value && name_value->is_string() ? name_value->as_string() : std::string();
  if (!tool_allowed(name, permissions)) co_return result_response(std::move(id), tool_error(kUnavailable));
  const json::Value* given = params.find("arguments");
  const json::Value arguments = given ? *given : json::Value(json::Object{});
  std::optional<std::string> key;
  // The pointer cannot be null here: tool_allowed has already refused names that are not in
  // kTools.
  if (find_tool(name)->writing) {
    auto made = request_key(name, arguments, environment);
    if (!made) co_return result_response(std::move(id), tool_error(made.error().message()));
    key = std::move(*made);
  }
  auto request = build_request(name, arguments, std::move(key), client, environment);
  if (!request) co_return result_response(std::move(id), tool_error(request.error().message()));
  auto answer = co_await environment.control_call(std::move(data_dir), std::move(request->method),
                                                  std::move(request->params), std::move(request->key));
  if (!answer) co_return result_response(std::move(id), tool_error(answer.error().message()));
  if (name == "vurn_list_reminders") {
    const json::Value* items = answer->find("items");
    // Tests what list_shaped relies on. An answer without an items array falls through to
    // outcome_message and is shown whole.
    if (items && items->is_array()) co_return result_response(std::move(id), list_shaped(std::move(*answer)));
  }
  // The summary has no "operation" member, so outcome_message reports it as a success.
  if (name == "vurn_presence_status") co_return result_response(std::move(id), outcome_message(status_summary(*answer)));
  co_return result_response(std::move(id), outcome_message(std::move(*answer)));
}

}  // namespace vurn::mcp

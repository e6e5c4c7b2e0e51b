/*
 * Turns one hook event of an agent client, read as JSON from a stream, into a Signal and sends it
 * to the core over the control channel. `run` drives the steps in order: read the client name and
 * the input, map the event, then start a runtime and deliver. Mapping has three outcomes: a
 * signal, nothing to report (a success that sends nothing) or a failure. Directory, session, turn
 * and event identity go out as SHA-256 hashes; the project label and the terminal id stay
 * readable.
 */
#include "cli/agent_hooks.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "control/deadline.h"
#include "domain/agent/kind.h"
#include "domain/agent/label.h"
#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"
#include "domain/uuid_text.h"
#include "platform/clock/system_clock.h"
#include "platform/protection/random_uuid.h"
#include "runtime/runtime.h"
#include "runtime/timer.h"

namespace vurn::cli::agent_hooks {
namespace {

namespace asio = boost::asio;
using domain::agent::Kind;
using domain::operation::sha256_hex;

// In bytes. A longer string is treated as absent, not cut, so that a shortened id can't be
// mistaken for another one.
constexpr std::size_t kMaxField = 4096;
// With two attempts and the pause between them, delivery waits about 450 + 70 + 450 = 970 ms at
// most, which bounds how long the hook's caller is held up.
constexpr auto kAttemptLimit = std::chrono::milliseconds(450);
constexpr auto kRetryPause = std::chrono::milliseconds(70);
constexpr const char* kUnavailable = "Notification unavailable";

// Keys are tried in the order given, and an unusable value doesn't end the search: with an empty
// "session_id", "conversation_id" is still tried.
std::optional<std::string> first_field(const json::Value& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = string_field(value, key)) return text;
  }
  return std::nullopt;
}

bool is_one_of(const std::optional<std::string>& text, std::initializer_list<std::string_view> values) {
  if (!text) return false;
  for (std::string_view v : values) {
    if (*text == v) return true;
  }
  return false;
}

// The kind of a general-rules event, or nothing.
std::optional<Kind> general_kind(Client client, const std::string& name, const json::Value& event) {
  // The end of a subagent is not the end of the user's turn, so it is dropped for each client
  // before any other rule.
  if (name == "SubagentStop") return std::nullopt;
  const json::Value* active = event.find("stop_hook_active");
  // Only a JSON true counts; a missing member, the text "true" or the number 1 reads as false.
  const bool stop_hook_active = active && *active == json::Value(true);
  // Names shared by both clients. What is not matched here goes on to the switch, where claude has
  // further names and codex falls to the default, which reports nothing.
  if (client == Client::claude || client == Client::codex) {
    if (name == "UserPromptSubmit") return Kind::started;
    if (name == "PermissionRequest") return Kind::permission;
    // With the flag set, the client is already going on because of an earlier stop hook, so this
    // stop isn't reported as a finish.
    if (name == "Stop") return stop_hook_active ? std::nullopt : std::optional(Kind::finished);
    if (name == "Interrupt") return Kind::cancelled;
    if (name == "SessionEnd") return Kind::ended;
  }
  const auto notification_type = string_field(event, "notification_type");
  switch (client) {
    case Client::claude:
      if (name == "StopFailure") return Kind::failed;
      // Other notification types are dropped, "permission_prompt" among them: for claude,
      // permission is reported through "PermissionRequest" above.
      if (name == "Notification" &&
          is_one_of(notification_type, {"agent_needs_input", "elicitation_dialog", "elicitation_url_dialog"})) {
        return Kind::input;
      }
      return std::nullopt;
    case Client::cursor: {
      if (name == "sessionEnd") return Kind::ended;
      if (name != "stop") return std::nullopt;
      // One "stop" event covers three endings and the status decides between them; a missing or
      // unknown status reports nothing.
      const auto status = string_field(event, "status");
      if (is_one_of(status, {"completed"})) return Kind::finished;
      if (is_one_of(status, {"aborted"})) return Kind::cancelled;
      if (is_one_of(status, {"error"})) return Kind::failed;
      return std::nullopt;
    }
    case Client::gemini:
      if (name == "AfterAgent") return Kind::finished;
      if (name == "Notification" && is_one_of(notification_type, {"ToolPermission"})) return Kind::permission;
      return std::nullopt;
    case Client::copilot:
      // `stop_hook_active` holds back "Stop" only; "agentStop" counts as a finish whatever the
      // flag says.
      if (name == "Stop") return stop_hook_active ? std::nullopt : std::optional(Kind::finished);
      if (name == "agentStop") return Kind::finished;
      if (name == "Notification" && is_one_of(notification_type, {"permission_prompt"})) return Kind::permission;
      if (name == "Notification" && is_one_of(notification_type, {"elicitation_dialog"})) return Kind::input;
      return std::nullopt;
    default: return std::nullopt;
  }
}

Signal make_signal(Client client, Kind kind, const std::optional<std::string>& directory, const std::string& session,
                   const std::optional<std::string>& turn, const std::string& event_identity,
                   const EventContext& context) {
  const std::string_view display = domain::agent::client_display_name(client);
  Signal signal;
  signal.client = client;
  signal.kind = kind;
  signal.project = project_from_path(directory, client);
  // Without a directory the client's display name is hashed instead, so all such events of one
  // client share a project id.
  signal.project_id = sha256_hex(directory ? std::string_view(*directory) : display);
  signal.session = sha256_hex(session);
  if (turn) signal.turn = sha256_hex(*turn);
  // Equal identities give equal event ids, so the callers decide through this text which events
  // count as the same one.
  signal.event_id = sha256_hex(event_identity);
  signal.occurred_at = context.occurred_at;
  signal.terminal = context.terminal;
  return signal;
}

std::optional<Signal> open_code_signal(const json::Value& event, const EventContext& context) {
  const json::Value* data = event.find("data");
  // "properties" is read only when "data" is absent; a "data" without the needed ids does not fall
  // back to it.
  if (!data) data = event.find("properties");
  if (!data) return std::nullopt;
  const auto type = string_field(event, "type");
  Kind kind;
  std::optional<std::string> id;
  if (is_one_of(type, {"permission.asked"})) {
    kind = Kind::permission;
    id = string_field(*data, "id");
  } else if (is_one_of(type, {"permission.replied"})) {
    kind = Kind::answered;
    // A reply names the request in "requestID", the question in "id". The id is also passed as the
    // turn, so a question and its reply with equal ids get the same turn hash.
    id = string_field(*data, "requestID");
  } else {
    return std::nullopt;
  }
  if (!id) return std::nullopt;
  const auto session = string_field(*data, "sessionID");
  if (!session) return std::nullopt;
  const std::string identity = std::string(domain::agent::kind_display_name(kind)) + ":" + *id;
  return make_signal(Client::open_code, kind, string_field(event, "directory"), *session, id, identity, context);
}

Result<std::optional<Signal>> general_signal(Client client, const json::Value& event, const EventContext& context) {
  const auto name = string_field(event, "hook_event_name");
  if (!name) return std::nullopt;
  const auto kind = general_kind(client, *name, event);
  if (!kind) return std::nullopt;
  auto directory = string_field(event, "cwd");
  // Without a usable "cwd" the first workspace root stands in, under the same limits as
  // string_field. Later roots are not tried, and without either the signal goes out under the
  // client's name.
  if (!directory) {
    const json::Value* roots = event.find("workspace_roots");
    if (roots && roots->is_array() && !roots->as_array().empty()) {
      const json::Value& first = roots->as_array().front();
      if (first.is_string() && !first.as_string().empty() && first.as_string().size() <= kMaxField) {
        directory = first.as_string();
      }
    }
  }
  const auto session = first_field(event, {"session_id", "conversation_id", "sessionId"});
  if (!session) return std::nullopt;
  const auto turn = first_field(event, {"turn_id", "generation_id"});
  auto key = first_field(event, {"event_id", "request_id", "tool_use_id"});
  // A turn can ask for permission or input several times, so its id can't tell those events apart;
  // they go on to a random key. Other kinds take the turn id, so a repeated stop of one turn keeps
  // its event id.
  if (!key && turn && *kind != Kind::permission && *kind != Kind::input) key = turn;
  if (!key) {
    key = context.new_uuid ? context.new_uuid() : std::nullopt;
    // Without a random key the event can't be told from others, so this is a failure, unlike the
    // events above that are simply not reported.
    if (!key) return fail(kUnavailable);
  }
  // An unset turn keeps its place between the colons: event "e7" without a turn ends in "::e7",
  // and a finish in turn "t1" without an id of its own ends in ":t1:t1".
  const std::string identity =
      std::string(domain::agent::kind_display_name(*kind)) + ":" + turn.value_or("") + ":" + *key;
  return make_signal(client, *kind, directory, *session, turn, identity, context);
}

// Each attempt makes its own connection. The content of the answer is dropped; what counts is that
// the request was answered without an error.
asio::awaitable<Result<void>> attempt(std::string data_dir, json::Value params, control::ControlPlatform platform) {
  auto client = co_await control::ControlClient::connect(std::move(data_dir), std::nullopt, std::move(platform));
  if (!client) co_return std::unexpected(client.error());
  std::string method = "agent.receive";
  auto answered = co_await client->request(std::move(method), std::move(params));
  if (!answered) co_return std::unexpected(answered.error());
  co_return Result<void>{};
}

}  // namespace

std::optional<std::string> string_field(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (!member || !member->is_string()) return std::nullopt;
  const std::string& text = member->as_string();
  if (text.empty() || text.size() > kMaxField) return std::nullopt;
  return text;
}

// Both separators count on any platform: "C:\work\app\" loses its last backslash and gives "app".
// A last part that isn't a valid label is replaced by the client's display name.
std::string project_from_path(std::optional<std::string_view> path, Client client) {
  std::string_view text = path.value_or("");
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  const std::size_t cut = text.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? text : text.substr(cut + 1);
  if (domain::agent::valid_agent_label(last)) return std::string(last);
  return std::string(domain::agent::client_display_name(client));
}

std::optional<std::string> terminal_from(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  // The variable may carry a prefix, as in "w0t1p0:" before the id, so only what follows the last
  // colon is read.
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) text = text.substr(colon + 1);
  // The hyphenated 36-character form or 32 plain digits.
  std::string digits;
  for (char c : text) {
    if (c != '-') digits += c;
  }
  const bool hyphenated = text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
  // The two counts together fix the form: 36 characters with 32 left after the hyphens go means
  // exactly the four expected ones, and a 32-character text with a hyphen in it falls short.
  if (!(hyphenated || text.size() == 32) || digits.size() != 32) return std::nullopt;
  domain::UuidBytes bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    int byte = 0;
    for (char c : {digits[2 * i], digits[2 * i + 1]}) {
      int v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else return std::nullopt;
      // Two digits make one byte, high digit first: "af" gives 10 * 16 + 15 = 175. Printing from
      // the bytes gives one spelling for upper, lower, hyphenated and plain input.
      byte = byte * 16 + v;
    }
    bytes[i] = static_cast<unsigned char>(byte);
  }
  return domain::format_uuid(bytes);
}

std::optional<std::string> terminal_session() {
  const char* value = std::getenv("ITERM_SESSION_ID");
  if (!value) return std::nullopt;
  return terminal_from(std::string_view(value));
}

Result<std::optional<Signal>> map_event(Client client, const json::Value& event, const EventContext& context) {
  if (!event.is_object() || client == Client::mcp || client == Client::vurn) return std::nullopt;
  if (client == Client::open_code) return open_code_signal(event, context);
  return general_signal(client, event, context);
}

Result<std::string> read_input(std::FILE* input) {
  std::string text;
  char buffer[65536];
  while (text.size() <= kMaxInput) {
    // Room for one byte beyond the limit lets the check after the loop tell an input of exactly
    // kMaxInput from a larger one. It is at least 1 here, so a read of 0 bytes means the end or an
    // error.
    const std::size_t room = kMaxInput + 1 - text.size();
    const std::size_t n = std::fread(buffer, 1, std::min(room, sizeof buffer), input);
    text.append(buffer, n);
    if (n == 0) {
      if (std::ferror(input)) return fail("Hook input unavailable");
      break;
    }
  }
  if (text.size() > kMaxInput) return fail("Oversized hook payload");
  return text;
}

asio::awaitable<Result<void>> deliver(std::string data_dir, Signal signal, control::ControlPlatform platform) {
  const json::Value params(json::Object{{"signal", json::to_value(signal)}});
  // This has to come before the clock is copied out below, since the pause and the time limit both
  // use that copy.
  if (!platform.clock) platform.clock = platform::system_clock();
  const auto clock = platform.clock;
  for (int round = 0; round < 2; ++round) {
    if (round > 0) co_await clock->wait_until(clock->steady_now() + kRetryPause);
    // Parameters are copied because a second round needs them again. Both rounds send the same
    // signal, so if the first arrived but was answered too late, the second carries the same event
    // id.
    auto outcome = co_await control::within(*clock, kAttemptLimit, attempt(data_dir, params, platform));
    // Two results are nested here, the time limit's and the attempt's own, and both have to hold.
    if (outcome && *outcome) co_return Result<void>{};
  }
  co_return fail(kUnavailable);
}

Result<void> run(const std::string& data_dir, std::string_view client_argument, std::FILE* input,
                 const std::function<Result<control::ControlPlatform>()>& platform) {
  // The system's clock: the platform, with its clock, is only asked for once
  // there is a signal to send.
  const std::int64_t occurred_at = platform::system_clock()->now_ms();
  const auto client = domain::agent::read_client(client_argument);
  if (!client) return fail("Unknown hook client");
  auto text = read_input(input);
  if (!text) return std::unexpected(text.error());
  auto event = json::parse(*text);
  if (!event) return fail("Invalid hook input");
  const EventContext context{occurred_at, terminal_session(), [] { return platform::random_uuid_v4(); }};
  auto signal = map_event(*client, *event, context);
  if (!signal) return std::unexpected(signal.error());
  // An event with nothing to report is a success and ends before a runtime is started or the
  // platform asked for.
  if (!*signal) return {};
  auto runtime = runtime::Runtime::start(1);
  if (!runtime) return fail("Hook runtime unavailable");
  auto control_platform = platform();
  // The outcome is kept in a variable so that the runtime is shut down, within a second, on
  // success and failure alike.
  Result<void> outcome = control_platform ? (*runtime)->block_on(deliver(data_dir, std::move(**signal),
                                                                         std::move(*control_platform)))
                                          : fail(kUnavailable);
  (*runtime)->shutdown(std::chrono::seconds(1));
  return outcome;
}

}  // namespace vurn::cli::agent_hooks

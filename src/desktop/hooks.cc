#include "desktop/hooks.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "domain/json/record.h"
#include "domain/text/utf8.h"
#include "platform/installation/shell_metadata.h"
#include "platform/protection/random_uuid.h"

namespace vurn::desktop::mcp_setup::hooks {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kCodexEvents{"UserPromptSubmit", "PermissionRequest", "Stop", "Interrupt",
                                                       "SessionEnd"};
constexpr std::array<std::string_view, 7> kClaudeEvents{"UserPromptSubmit", "PermissionRequest", "Notification", "Stop",
                                                        "StopFailure",      "Interrupt",         "SessionEnd"};
constexpr std::array<std::string_view, 2> kCursorEvents{"stop", "sessionEnd"};
constexpr std::string_view kNotificationMatcher = "elicitation_dialog|elicitation_url_dialog|agent_needs_input";

std::vector<std::string> hook_words(const SetupContext& context, Agent agent) {
  std::vector<std::string> words{context.cli_path};
  words.insert(words.end(), context.extra_args.begin(), context.extra_args.end());
  words.emplace_back("hook");
  words.emplace_back(agent_name(agent));
  return words;
}

std::string command_text(const SetupContext& context, Agent agent) {
  std::string text;
  for (const std::string& word : hook_words(context, agent)) {
    if (!text.empty()) text += ' ';
    text += shell_quote(word);
  }
  return text;
}

bool mentions_word(std::string_view text) {
  std::string piece;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    if (c < 0x80 && std::isalnum(c)) {
      piece += static_cast<char>(std::tolower(c));
      continue;
    }
    if (piece == "vurn") return true;
    piece.clear();
  }
  return false;
}

}  // namespace

std::span<const std::string_view> hook_events(Agent agent) {
  switch (agent) {
    case Agent::codex: return kCodexEvents;
    case Agent::claude: return kClaudeEvents;
    case Agent::cursor: return kCursorEvents;
  }
  return {};
}

std::string hook_file(const SetupContext& context, Agent agent) {
  switch (agent) {
    case Agent::codex: return (fs::path(context.codex_home) / "hooks.json").string();
    case Agent::claude: return (fs::path(context.home) / ".claude" / "settings.json").string();
    case Agent::cursor: return (fs::path(context.home) / ".cursor" / "hooks.json").string();
  }
  return {};
}

std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

json::Value hook_group(const SetupContext& context, Agent agent, std::string_view event) {
  switch (agent) {
    case Agent::codex:
      return json::Value(json::Object{
          {"hooks", json::Value(json::Array{json::Value(json::Object{{"command", json::Value(command_text(context, agent))},
                                                                     {"timeout", json::Value(2)},
                                                                     {"type", json::Value("command")}})})}});
    case Agent::claude: {
      json::Array args;
      for (const std::string& arg : context.extra_args) args.emplace_back(arg);
      args.emplace_back("hook");
      args.emplace_back("claude");
      json::Value group(json::Object{
          {"hooks", json::Value(json::Array{json::Value(json::Object{{"args", json::Value(std::move(args))},
                                                                     {"command", json::Value(context.cli_path)},
                                                                     {"timeout", json::Value(2)},
                                                                     {"type", json::Value("command")}})})}});
      if (event == "Notification") group.set("matcher", json::Value(kNotificationMatcher));
      return group;
    }
    case Agent::cursor:
      return json::Value(json::Object{{"command", json::Value(command_text(context, agent))}});
  }
  return json::Value();
}

bool mentions_vurn(const json::Value& value) {
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      if (mentions_vurn(element)) return true;
    }
    return false;
  }
  if (!value.is_object()) return false;
  for (const auto& [key, member] : value.as_object()) {
    if (key == "command" || key == "commandWindows") {
      if (member.is_string() && mentions_word(member.as_string())) return true;
      continue;
    }
    if (mentions_vurn(member)) return true;
  }
  return false;
}

Result<Inspection> inspect_hooks(const SetupContext& context, Agent agent, const std::optional<std::string>& content) {
  Inspection out;
  out.document = json::Value(json::Object{});
  if (content) {
    auto parsed = json::parse(*content);
    if (!parsed) return fail("Invalid hook file");
    if (!parsed->is_object()) return fail("Expected a hook settings object");
    out.document = std::move(*parsed);
  }
  json::Object& root = out.document.as_object();
  if (agent == Agent::cursor) {
    const auto version = root.try_emplace("version", json::Value(1)).first;
    if (version->second.kind() != json::Value::Kind::kUnsigned || version->second.as_unsigned() != 1) {
      return fail("Unsupported Cursor hook version");
    }
  }
  const auto hooks = root.try_emplace("hooks", json::Value(json::Object{})).first;
  if (!hooks->second.is_object()) return fail("Invalid hooks");
  const json::Object& events = hooks->second.as_object();
  std::size_t count = 0;
  bool every_event_holds_it = true;
  for (std::string_view event : hook_events(agent)) {
    const auto found = events.find(event);
    if (found == events.end()) {
      every_event_holds_it = false;
      continue;
    }
    if (!found->second.is_array()) return fail("Expected a hook list");
    const json::Value own = hook_group(context, agent, event);
    bool holds = false;
    for (const json::Value& element : found->second.as_array()) {
      if (element == own) {
        ++count;
        holds = true;
      } else if (mentions_vurn(element)) {
        out.state = IntegrationState::custom;
        return out;
      }
    }
    if (!holds) every_event_holds_it = false;
  }
  if (count == 0) out.state = IntegrationState::available;
  else if (count == hook_events(agent).size() && every_event_holds_it) out.state = IntegrationState::installed;
  else out.state = IntegrationState::custom;
  return out;
}

Result<void> update_hook_file(const SetupContext& context, bool install, Agent agent) {
  const std::string path = hook_file(context, agent);
  auto content = read_config_file(path);
  if (!content) return fail("Cannot read hook settings");
  auto inspected = inspect_hooks(context, agent, *content);
  if (!inspected) return std::unexpected(inspected.error());
  const IntegrationState wanted = install ? IntegrationState::available : IntegrationState::installed;
  if (inspected->state != wanted) return fail("Review the existing VURN hooks before making changes");
  json::Value& document = inspected->document;
  json::Value* hooks = &document.as_object().at("hooks");
  if (!hooks->is_object()) return fail("Invalid hooks");
  json::Object& events = hooks->as_object();
  for (std::string_view event : hook_events(agent)) {
    auto entry = events.try_emplace(std::string(event), json::Value(json::Array{})).first;
    if (!entry->second.is_array()) return fail("Invalid hook group");
    json::Array& groups = entry->second.as_array();
    const json::Value own = hook_group(context, agent, event);
    if (install) {
      groups.push_back(own);
    } else {
      std::erase(groups, own);
      if (groups.empty()) events.erase(entry);
    }
  }
  if (events.empty()) {
    if (!document.is_object()) return fail("Invalid document");
    document.as_object().erase("hooks");
  }
  const std::string text = pretty_json(document);
  const fs::path file(path);
  if (!file.has_parent_path()) return fail("Invalid hook location");
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return fail("Cannot create hook directory");
  if (*content) {
    auto uuid = platform::random_uuid_v4();
    if (!uuid) return fail("Cannot create hook directory");
    const std::string backup = (file.parent_path() / (".vurn-" + *uuid + ".bak")).string();
    if (auto saved = platform::installation::write_shell_metadata(backup, **content, std::nullopt); !saved) {
      return saved;
    }
  }
  return platform::installation::write_shell_metadata(path, text, *content);
}

json::Value hook_status(const SetupContext& context) {
  json::Value report(json::Object{});
  for (Agent agent : kAgents) {
    const std::string path = hook_file(context, agent);
    if (!domain::text::is_valid_utf8(path)) return json::Value();
    IntegrationState state = IntegrationState::invalid;
    if (auto content = read_config_file(path)) {
      if (auto inspected = inspect_hooks(context, agent, *content)) state = inspected->state;
    }
    json::Array events;
    json::Value preview(json::Object{});
    for (std::string_view event : hook_events(agent)) {
      events.emplace_back(event);
      preview.set(std::string(event), json::Value(json::Array{hook_group(context, agent, event)}));
    }
    report.set(std::string(agent_name(agent)),
               json::Value(json::Object{{"events", json::Value(std::move(events))},
                                        {"path", json::Value(path)},
                                        {"preview", std::move(preview)},
                                        {"status", json::Value(state_name(state))}}));
  }
  return report;
}

}  // namespace vurn::desktop::mcp_setup::hooks

#include "control/configuration_scope.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "domain/minimax/minimax_key_scope.h"
#include "domain/minimax/minimax_site.h"
#include "domain/minimax/minimax_origin_secret_name.h"

namespace vurn::control {

namespace {

constexpr std::array<std::string_view, 8> kCredentialNames = {
    "minimax", "summary", "minimax_cn", "tts_openai", "calendar_ics", "minimax_global", "minimax_custom",
    "summary_fallback",
};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The member at `path` below `root`, or nullptr.
const json::Value* member(const json::Value& root, std::initializer_list<std::string_view> path) {
  const json::Value* at = &root;
  for (std::string_view key : path) {
    at = at->find(key);
    if (!at) return nullptr;
  }
  return at;
}

// A JSON integer that is not negative; anything else counts as absent.
std::optional<std::uint64_t> revision_of(const json::Value* value) {
  if (value && value->kind() == json::Value::Kind::kUnsigned) return value->as_unsigned();
  return std::nullopt;
}

using K = ConfigurationKind;

struct Row {
  ConfigurationKind kind;
  const json::Value* id = nullptr;
  std::optional<std::uint64_t> params_revision;
};

// The table's row for the method, when its condition holds.
std::optional<Row> row_of(const ControlRequest& request) {
  const std::string& method = request.method;
  const json::Value& params = request.params;
  if (method == "mail_setup") {
    const json::Value* save = params.find("save");
    if (!save || !save->is_bool() || !save->as_bool()) return std::nullopt;
    return Row{K::source, member(params, {"draft", "id"}), revision_of(member(params, {"draft", "revision"}))};
  }
  if (method == "save_source") {
    return Row{K::source, member(params, {"source", "id"}), revision_of(member(params, {"source", "revision"}))};
  }
  if (method == "save_automation") {
    const json::Value* id = member(params, {"rule", "id"});
    if (!id || !id->is_string() || id->as_string().empty()) return std::nullopt;
    return Row{K::automation_rule, id, revision_of(member(params, {"rule", "revision"}))};
  }
  if (method == "delete_source" || method == "rotate_source_token") return Row{K::source, params.find("id"), {}};
  if (method == "save_sms_topics") return Row{K::source, params.find("source_id"), {}};
  if (method == "save_notification_apps") {
    const json::Value* id = params.find("source_id");
    if (!id || !id->is_string()) return std::nullopt;
    return Row{K::source, id, {}};
  }
  if (method == "delete_automation") return Row{K::automation_rule, params.find("id"), {}};
  if (method == "save_secret" || method == "secrets.set" || method == "remove_secret" ||
      method == "secrets.remove") {
    return Row{K::credential, params.find("name"), {}};
  }
  return std::nullopt;
}

ControlError refusal(std::string code, std::string message) { return ControlError{std::move(code), std::move(message)}; }

}  // namespace

ScopeOutcome configuration_scope(const ControlRequest& request) {
  const auto row = row_of(request);
  if (!row) return std::monostate{};
  if (!row->id || !row->id->is_string()) return refusal("invalid_params", "Configuration ID required");
  const std::string& id = row->id->as_string();
  const bool id_valid =
      row->kind == ConfigurationKind::credential ? one_of(kCredentialNames, id) : !id.empty() && id.size() <= 128;
  if (!id_valid) return refusal("invalid_params", "Configuration ID required");

  const auto& expected = request.expected_revision;
  const auto& from_params = row->params_revision;
  if (!expected && !from_params) {
    return refusal("revision_required", "Read the configuration and supply its draft revision before saving");
  }
  if (expected && from_params && *expected != *from_params) {
    return refusal("invalid_params", "Conflicting configuration revisions");
  }
  ConfigurationScope scope{row->kind, id, expected ? *expected : *from_params};

  if (row->kind == ConfigurationKind::credential && domain::is_minimax_provider(id)) {
    std::optional<std::string_view> given;
    if (const json::Value* origin = request.params.find("expected_origin"); origin && origin->is_string()) {
      given = origin->as_string();
    }
    auto origin = domain::check_minimax_key_scope(id, given);
    if (!origin) return refusal("invalid_params", "Matching MiniMax expected_origin required");
    auto name = domain::minimax_origin_secret_name(*origin);
    if (!name) return refusal("invalid_params", "Invalid MiniMax origin");
    scope.id = std::move(*name);
  }
  return scope;
}

}  // namespace vurn::control

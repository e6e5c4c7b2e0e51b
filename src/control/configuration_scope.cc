/*
 * Works out which configured item a request writes and at which revision. row_of applies the
 * rule's condition and picks the id and the record's revision out of the params;
 * configuration_scope then checks the id, settles the revision between the request and the record,
 * and for a MiniMax credential replaces the id with a per-origin name. A request that misses the
 * rule's condition gets no scope, while one that meets it with bad data gets a refusal.
 */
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

// A JSON integer that is not negative; anything else counts as absent.
std::optional<std::uint64_t> revision_of(const json::Value* value) {
  if (value && value->kind() == json::Value::Kind::kUnsigned) return value->as_unsigned();
  return std::nullopt;
}

// `id` points into the request's params and is null when they lack it, so a Row must not outlive
// the request.
struct Row {
  ConfigurationKind kind;
  const json::Value* id = nullptr;
  std::optional<std::uint64_t> params_revision;
};

// The rule's row for the request, when its condition holds.
std::optional<Row> row_of(const ScopeRule& rule, const json::Value& params) {
  using When = ScopeRule::When;
  if (rule.when == When::never) return std::nullopt;
  if (rule.when == When::saving) {
    const json::Value* save = params.find("save");
    if (!save || !save->is_bool() || !save->as_bool()) return std::nullopt;
  }
  const json::Value* record = rule.record.empty() ? &params : params.find(rule.record);
  // A missing record leaves the id null; under `always` and `saving` that still gives a row, which
  // configuration_scope refuses.
  const json::Value* id = record ? record->find(rule.id_key) : nullptr;
  if (rule.when == When::named && (!id || !id->is_string() || id->as_string().empty())) return std::nullopt;
  // An empty id tells the two conditions apart: `named` gives no scope for "", while `text_id`
  // lets it through to be refused as invalid.
  if (rule.when == When::text_id && (!id || !id->is_string())) return std::nullopt;
  std::optional<std::uint64_t> revision;
  // Without a record the params' own "revision" is not read, and only expected_revision can supply
  // one.
  if (!rule.record.empty() && record) revision = revision_of(record->find("revision"));
  return Row{rule.kind, id, revision};
}

ControlError refusal(std::string code, std::string message) { return ControlError{std::move(code), std::move(message)}; }

}  // namespace

ScopeOutcome configuration_scope(const ScopeRule& rule, const ControlRequest& request) {
  const auto row = row_of(rule, request.params);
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
  // Either source is enough, but two must agree: 7 with 7 gives 7, while 7 with 6 is refused
  // rather than one being preferred.
  if (expected && from_params && *expected != *from_params) {
    return refusal("invalid_params", "Conflicting configuration revisions");
  }
  ConfigurationScope scope{row->kind, id, expected ? *expected : *from_params};

  if (row->kind == ConfigurationKind::credential && domain::is_minimax_provider(id)) {
    // An expected_origin that is not a text is treated like a missing one, and
    // check_minimax_key_scope decides whether the id can do without it.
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

/*
 * Turns an action's target rule, its params and its configuration scope into the kind and id to
 * record. operation_target picks the source of the id by the rule; text_at reads ids out of JSON,
 * and link joins a kind to an id or passes on that there is none. A missing id thus ends as no
 * target instead of an error. Nothing is stored or changed here.
 */
#include "app/router/operation_target.h"

#include <utility>

#include "app/core/connection_checks/connection_check_kind.h"

namespace vurn::app::router {

namespace json = domain::json;

namespace {

// The text at `key` of an object, or none.
std::optional<std::string> text_at(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  // An empty text counts as missing, so no target read from the params has an empty id.
  if (!value || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return value->as_string();
}

constexpr std::string_view kProviderCredentialNames[] = {
    "minimax", "summary", "minimax_cn", "tts_openai", "minimax_global", "minimax_custom", "summary_fallback",
};

std::optional<OperationTarget> link(std::string_view kind, std::optional<std::string> id) {
  if (!id) return std::nullopt;
  return OperationTarget{std::string(kind), std::move(*id)};
}

// A mail test names its source; a provider test, the credential it tries.
std::optional<OperationTarget> tested_target(const json::Value& params) {
  const auto kind = text_at(params, "kind");
  if (!kind) return std::nullopt;
  // For a mail test the id comes from "source_id"; without it there is no target, and the
  // credential names are not tried.
  if (core::connection_check_kind_of(*kind) == core::ConnectionCheckKind::mail) {
    return link("source", text_at(params, "source_id"));
  }
  for (std::string_view credential : kProviderCredentialNames) {
    // The kind of the test is itself the credential's id: "summary" gives {"credential",
    // "summary"}. A kind outside the list gives no target.
    if (*kind == credential) return link("credential", kind);
  }
  return std::nullopt;
}

}  // namespace

std::optional<OperationTarget> operation_target(const TargetRule& rule, const json::Value& params,
                                                const std::optional<control::ConfigurationScope>& scope) {
  using From = TargetRule::From;
  switch (rule.from) {
    case From::none:
      return std::nullopt;
    case From::fixed:
      // A fixed rule carries its id in `key`; the params are not read.
      return link(rule.kind, std::string(rule.key));
    case From::params: {
      // With the record "source" and the key "id", params of {"source": {"id": "a1"}} give the id
      // "a1". With an empty record, "id" is looked up in the params themselves.
      const json::Value* record = rule.record.empty() ? &params : params.find(rule.record);
      return record ? link(rule.kind, text_at(*record, rule.key)) : std::nullopt;
    }
    case From::scope:
      return scope ? link(rule.kind, scope->id) : std::nullopt;
    case From::enrolment: {
      const auto action = text_at(params, "action");
      // Other presence actions, and params without an action, have no target.
      if (action && (*action == "enroll" || *action == "enroll_add" || *action == "forget")) {
        return link(rule.kind, std::string(rule.key));
      }
      return std::nullopt;
    }
    case From::connection_check:
      return tested_target(params);
  }
  return std::nullopt;
}

}  // namespace vurn::app::router

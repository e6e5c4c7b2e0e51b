#include "app/router/operation_target.h"

#include <utility>

#include "app/core/connection_checks/connection_check_kind.h"

namespace vurn::app::router {

namespace json = domain::json;

namespace {

// The text at `key` of an object, or none.
std::optional<std::string> text_at(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (!value || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return value->as_string();
}
std::optional<std::string> text_at(const json::Value& object, std::string_view outer, std::string_view key) {
  const json::Value* inner = object.find(outer);
  return inner ? text_at(*inner, key) : std::nullopt;
}

constexpr std::string_view kProviderCredentialNames[] = {
    "minimax", "summary", "minimax_cn", "tts_openai", "minimax_global", "minimax_custom", "summary_fallback",
};

}  // namespace

std::optional<OperationTarget> operation_target(std::string_view name, const json::Value& params,
                                                const std::optional<control::ConfigurationScope>& scope) {
  auto link = [](std::string_view kind, std::optional<std::string> id) -> std::optional<OperationTarget> {
    if (!id) return std::nullopt;
    return OperationTarget{std::string(kind), std::move(*id)};
  };
  if (name == "set_muted" || name == "update_settings" || name == "adopt_legacy_theme" ||
      name == "clear_environment_override") {
    return link("settings", "singleton");
  }
  if (name == "clear_history") return link("history", "singleton");
  if (name == "configure_history_password") return link("security", "history");
  if (name == "migrate_legacy_credentials") return link("credential_migration", "legacy");
  if (name == "presence_action") {
    const auto action = text_at(params, "action");
    if (action && (*action == "enroll" || *action == "enroll_add" || *action == "forget")) {
      return link("identity", "owner");
    }
    return std::nullopt;
  }
  if (name == "save_secret" || name == "secrets.set" || name == "remove_secret" || name == "secrets.remove") {
    return scope ? link("credential", scope->id) : std::nullopt;
  }
  if (name == "authorize_secret") return link("credential", text_at(params, "name"));
  if (name == "test_connection") {
    const auto kind = text_at(params, "kind");
    if (kind && core::connection_check_kind_of(*kind) == core::ConnectionCheckKind::mail) return link("source", text_at(params, "source_id"));
    for (std::string_view credential : kProviderCredentialNames) {
      if (kind && *kind == credential) return link("credential", kind);
    }
    return std::nullopt;
  }
  if (name == "mail_setup") return link("source", text_at(params, "draft", "id"));
  if (name == "save_source") return link("source", text_at(params, "source", "id"));
  if (name == "delete_source" || name == "rotate_source_token") return link("source", text_at(params, "id"));
  if (name == "save_sms_topics" || name == "save_notification_apps" || name == "plan_mail_review") {
    return link("source", text_at(params, "source_id"));
  }
  if (name == "save_automation") return link("automation_rule", text_at(params, "rule", "id"));
  if (name == "delete_automation") return link("automation_rule", text_at(params, "id"));
  if (name == "job_action" || name == "retry_full_translation" || name == "prepare_reading_points") {
    return link("job", text_at(params, "id"));
  }
  if (name == "recover_mail_summary") return link("job", text_at(params, "job_id"));
  if (name == "start_mail_review" || name == "cancel_mail_review" || name == "enqueue_mail_review_summary" ||
      name == "replay_mail_review_summary" || name == "reuse_mail_review_results") {
    return link("mail_review", text_at(params, "id"));
  }
  return std::nullopt;
}

}  // namespace vurn::app::router

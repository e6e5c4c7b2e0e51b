#include "app/core/builtin_sources.h"

#include <charconv>

#include "domain/json/record.h"
#include "domain/model/credential_mode.h"
#include "domain/model/mail_config.h"
#include "platform/utf8_scan.h"
#include "storage/config/environment.h"
#include "storage/stores/sources/webhook_token.h"

namespace vurn::app::core {

namespace json = domain::json;
using domain::model::Source;

bool token_acceptable(std::string_view token) { return token.size() <= kTokenMaxBytes && !platform::has_control_character(token); }

bool codex_hook_token_valid(std::string_view token) {
  return token.size() >= kLocalApiTokenMinBytes && token_acceptable(token);
}

Result<std::optional<std::string>> local_api_token(const storage::Environment* env) {
  auto token = env ? env->get(kLocalApiTokenVariable) : std::nullopt;
  if (!token || token->empty()) return std::optional<std::string>{};
  if (token->size() < kLocalApiTokenMinBytes) return fail(kLocalApiTokenTooShortText);
  return token;
}

Source reference_token_source(std::optional<Source> stored, std::string_view id, std::string_view name,
                              std::string_view variable, std::string_view token, std::int64_t now_ms) {
  Source source;
  if (stored) {
    source = std::move(*stored);
  } else {
    source.id = std::string(id);
    source.name = std::string(name);
    source.kind = "webhook";
    source.enabled = true;
    source.sensitivity = "normal";
    source.summary_enabled = false;
    source.created_at = now_ms;
  }
  source.token_hint = storage::db_sources::token_hint(token);
  if (!source.config.is_object()) source.config = json::Value(json::Object{});
  source.config.as_object().insert_or_assign("token_env", json::Value(std::string(variable)));
  source.config.as_object().insert_or_assign(
      "token_mode", domain::model::credential_mode_value(domain::model::CredentialMode::reference));
  return source;
}

std::uint16_t imap_port(const std::optional<std::string>& value) {
  if (!value) return 993;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 993;
  return port;
}

bool env_flag(const std::optional<std::string>& value) { return value && (*value == "1" || *value == "true"); }

std::optional<Source> mail_env_source(const storage::Environment* env, std::int64_t now_ms) {
  if (env == nullptr) return std::nullopt;
  auto host = env->get("VURN_IMAP_HOST");
  if (!host || host->empty()) return std::nullopt;
  domain::model::MailConfig config;
  config.id = std::string(domain::model::kMailEnvSourceId);
  config.host = *host;
  config.port = imap_port(env->get("VURN_IMAP_PORT"));
  config.username = env->get("VURN_IMAP_USERNAME").value_or("");
  config.mailbox = env->get("VURN_IMAP_MAILBOX").value_or("INBOX");
  config.secret_env = "VURN_IMAP_PASSWORD";
  config.credential_mode = domain::model::CredentialMode::reference;
  Source source;
  source.id = std::string(domain::model::kMailEnvSourceId);
  source.name = "邮箱（.env）";
  source.kind = "mail";
  source.enabled = env_flag(env->get("VURN_IMAP_ENABLED"));
  source.sensitivity = "normal";
  source.summary_enabled = env_flag(env->get("VURN_IMAP_SUMMARY"));
  source.config = json::to_value(config);
  source.created_at = now_ms;
  return source;
}

}  // namespace vurn::app::core

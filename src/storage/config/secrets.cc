/*
 * Turns a credential name into its variable and leaves reading and writing to the environment. A
 * name is tried against the fixed table, then the per-origin form, then the mail form, and a name
 * that fits none has no variable. Reading and storing report an unknown name before a null
 * environment.
 */
#include "storage/config/secrets.h"

#include <array>
#include <utility>

#include "platform/utf8_scan.h"
#include "storage/config/variable_name_segment.h"

namespace vurn::storage {
namespace {

constexpr const char* kNotInitialised = "环境配置尚未初始化";
constexpr std::size_t kMaxNameBytes = 200;

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFixedNames = {{
    {"minimax", "VURN_MINIMAX_API_KEY"},
    {"minimax_cn", "VURN_MINIMAX_CN_API_KEY"},
    {"minimax_global", "VURN_MINIMAX_GLOBAL_API_KEY"},
    {"minimax_custom", "VURN_MINIMAX_CUSTOM_API_KEY"},
    {"summary", "VURN_SUMMARY_API_KEY"},
    {"summary_fallback", "VURN_SUMMARY_FALLBACK_API_KEY"},
    {"tts_openai", "VURN_OPENAI_TTS_API_KEY"},
    {"calendar_ics", "VURN_CALENDAR_ICS_URL"},
}};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<std::string> origin_key_variable(std::string_view name) {
  constexpr std::string_view kPrefix = "minimax_origin_";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kPrefix.size());
  // Exactly 64 lower-case hex digits are accepted. Since the name is upper-cased below, taking
  // upper-case digits as well would let two names share one variable. A name ending in "ab" gives
  // a variable ending in "AB_API_KEY".
  if (digits.size() != 64) return std::nullopt;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  std::string out = "VURN_";
  for (char c : name) out += ascii_upper(c);
  return out + "_API_KEY";
}

std::optional<std::string> mail_variable(std::string_view name) {
  constexpr std::string_view kPrefix = "mail:";
  // A bare "mail:" names no account and so has no variable.
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return std::nullopt;
  return "VURN_MAIL_" + variable_name_segment(name.substr(kPrefix.size())) + "_PASSWORD";
}

}  // namespace

Result<void> validate_secret_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || platform::has_control_character(name)) {
    return fail("Invalid secret name");
  }
  return {};
}

std::optional<std::string> secret_env_key(std::string_view name) {
  for (const auto& [credential, variable] : kFixedNames) {
    if (name == credential) return std::string(variable);
  }
  if (auto variable = origin_key_variable(name)) return variable;
  return mail_variable(name);
}

Result<std::optional<std::string>> read_secret(const Environment* env, std::string_view name) {
  if (auto ok = validate_secret_name(name); !ok) return std::unexpected(ok.error());
  const auto variable = secret_env_key(name);
  if (!variable) return fail("未知凭据类型");
  if (env == nullptr) return fail(kNotInitialised);
  // A variable that is present but blank passes this check and becomes none in the next line.
  if (!env->origin(*variable)) return std::optional<std::string>();
  return env_value_nonblank(env, *variable);
}

std::string_view secret_origin(const Environment* env, std::string_view name) {
  const auto variable = secret_env_key(name);
  if (!variable) return kOriginMissing;
  if (env == nullptr) return kOriginUnavailable;
  // A launch variable is reported even when it is blank, because it still hides the document's
  // value; read_secret then finds no credential.
  if (env->launch_has(*variable)) return kOriginProcessEnv;
  if (env_value_nonblank(env, *variable)) return kOriginEnvFile;
  return kOriginMissing;
}

Result<void> store_named_secret(Environment* env, std::string_view name, std::string_view value) {
  if (auto ok = validate_secret_name(name); !ok) return ok;
  // This comes before the variable lookup and the null check, so a blank value succeeds even for
  // an unknown name or without an environment.
  if (platform::is_blank(value)) return {};
  const auto variable = secret_env_key(name);
  if (!variable) return fail("未知凭据类型");
  if (env == nullptr) return fail(kNotInitialised);
  // Only the document changes: while the launch snapshot has the same variable, lookups go on
  // returning the launch value.
  return env->update_env_file_locked(*variable, value);
}

}  // namespace vurn::storage

#include "storage/stores/sources/variable_token.h"

#include "platform/log/log.h"
#include "platform/utf8_scan.h"
#include "storage/config/environment.h"

namespace vurn::storage::db_sources {

std::optional<std::string> variable_token(const Environment& env, std::string_view variable,
                                          std::string_view source_id) {
  auto value = env.get(variable);
  if (!value) return value;
  const char* reason = nullptr;
  if (value->size() > kMaxVariableTokenBytes) {
    reason = "too_long";
  } else if (platform::has_control_character(*value)) {
    reason = "control_character";
  }
  if (reason == nullptr) return value;
  // The id and the name may come from a hand-edited file: shown only when
  // free of control characters, so that a line break cannot forge a record.
  auto shown = [](std::string_view text) {
    return platform::has_control_character(text) ? std::string("redacted") : std::string(text);
  };
  platform::log(platform::LogLevel::warn, kSourcesLogTarget,
                "SOURCE_TOKEN_VARIABLE_REFUSED; source_id=" + shown(source_id) + " variable=" + shown(variable) +
                    " reason=" + reason);
  return std::string();
}

}  // namespace vurn::storage::db_sources

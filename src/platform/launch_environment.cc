/*
 * Builds a map of settings from "NAME=VALUE" strings, keeping an entry only when both its name and
 * its value pass. The overload without arguments gathers the process's environment strings and
 * hands them to the one that filters. Looking up a single variable is separate and applies neither
 * check.
 */
#include "platform/launch_environment.h"

#include <array>
#include <cstdlib>

#include "platform/utf8_scan.h"

extern char** environ;

namespace vurn::platform {
namespace {

constexpr std::size_t kMaxValueBytes = 32768;

constexpr std::array<std::string_view, 22> kLaunchNames = {
    "VURN_API_HOST",
    "VURN_API_PORT",
    "VURN_API_ENABLED",
    "VURN_MINIMAX_MODEL",
    "VURN_MINIMAX_SPEED",
    "VURN_MINIMAX_PITCH",
    "VURN_SUMMARY_MODEL",
    "VURN_MINIMAX_BASE_URL",
    "VURN_MINIMAX_VOICE_ID",
    "VURN_SUMMARY_BASE_URL",
    "VURN_CALENDAR_ICS_URL",
    "VURN_MINIMAX_API_KEY",
    "VURN_SUMMARY_API_KEY",
    "VURN_MINIMAX_CN_API_KEY",
    "VURN_OPENAI_TTS_API_KEY",
    "VURN_MINIMAX_API_KEY_ORIGIN",
    "VURN_MINIMAX_GLOBAL_API_KEY",
    "VURN_MINIMAX_CUSTOM_API_KEY",
    "VURN_SUMMARY_FALLBACK_API_KEY",
    "VURN_MINIMAX_CUSTOM_API_KEY_ORIGIN",
    "VURN_LOCAL_API_TOKEN",
    "VURN_CODEX_HOOK_TOKEN",
};

bool is_identifier_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_mail_password(std::string_view name) {
  constexpr std::string_view kPrefix = "VURN_MAIL_";
  constexpr std::string_view kSuffix = "_PASSWORD";
  // The length test leaves at least one character between prefix and suffix, which can share an
  // underscore: VURN_MAIL_PASSWORD has 18 bytes, matches both ends, and would make the 18 - 10 - 9
  // below wrap around.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view id = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  for (char c : id) {
    if (!is_identifier_char(c)) return false;
  }
  return true;
}

bool is_acceptable_value(std::string_view value) {
  // Size is tested first, so the scans after it see at most 32,768 bytes.
  return value.size() <= kMaxValueBytes && is_utf8(value) && !is_blank(value) &&
         !has_control_character(value);
}

}  // namespace

bool is_launch_variable(std::string_view name) {
  for (std::string_view known : kLaunchNames) {
    if (name == known) return true;
  }
  return is_mail_password(name);
}

LaunchSnapshot collect_launch_environment(const std::vector<std::string_view>& entries) {
  LaunchSnapshot snapshot;
  for (std::string_view entry : entries) {
    // Only the first '=' splits, so a value may hold more of them.
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq);
    const std::string_view value = entry.substr(eq + 1);
    if (!is_launch_variable(name) || !is_acceptable_value(value)) continue;
    // The first accepted entry for a name wins, as emplace leaves an existing key alone.
    snapshot.emplace(name, value);
  }
  return snapshot;
}

LaunchSnapshot collect_launch_environment() {
  std::vector<std::string_view> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return collect_launch_environment(entries);
}

std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // A variable set to nothing gives an empty string, not an absent one.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vurn::platform

#include "app/router/action_error.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "domain/error_category.h"

#include "app/router/control_errors.h"
#include "platform/private_files/private_persist_error.h"
#include "storage/sqlite/disk_full.h"

namespace vurn::app::router {

namespace {

constexpr std::array<std::string_view, 5> kShortcutConflictCodes = {
    "shortcut_conflict_check_and_speak", "shortcut_conflict_toggle_mute", "shortcut_conflict_toggle_pause",
    "shortcut_conflict_skip_current", "shortcut_conflict_replay_last",
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The status of a provider's "Provider returned HTTP 503", or empty.
std::string_view http_status_of(std::string_view text) {
  constexpr std::string_view kReturned = "Provider returned HTTP ";
  const std::size_t at = text.find(kReturned);
  if (at == std::string_view::npos) return {};
  const std::string_view status = text.substr(at + kReturned.size(), 3);
  const bool digits = status.size() == 3 && std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? status : std::string_view();
}

// The sentences of a key refused before any request because it was saved for
// another address.
constexpr std::array<std::string_view, 4> kKeyForOtherAddressTexts = {
    "AI 摘要服务地址已更换，请重新保存新地址对应的 API Key",
    "回退模型服务地址已更换，请重新保存新地址对应的 API Key",
    "OpenAI TTS 服务地址已更换，请为新地址重新保存对应的 API Key",
    "AI 摘要服务地址已更换，请先在 AI 摘要中重新保存对应的 API Key",
};

// What a failed connection test tells the user to do next: save the key
// again for the address now set, fix the key, or
// the address and the network, or wait for a server that answered with an
// error. Anything else stays in the log.
std::optional<std::pair<std::string_view, std::string>> connection_test_outcome(std::string_view text) {
  for (std::string_view sentence : kKeyForOtherAddressTexts) {
    if (contains(text, sentence)) return std::pair{kKeyForOtherAddressCode, std::string(sentence)};
  }
  const std::string_view category = domain::error_category(text);
  // MiniMax answers a refused key with HTTP 200 and its own business status
  // (1004: authentication failed, 2049: invalid key).
  const bool minimax_refused = contains(text, "business status 1004)") || contains(text, "business status 2049)") ||
                               contains(text, "服务状态 1004）") || contains(text, "服务状态 2049）");
  if (category == "authentication" || contains(text, "HTTP 403") || minimax_refused) {
    return std::pair{kKeyRefusedCode, std::string(kKeyRefusedText)};
  }
  if (category == "timeout" || contains(text, "Could not connect") || contains(text, "无法连接")) {
    return std::pair{kServerUnreachableCode, std::string(kServerUnreachableText)};
  }
  if (const std::string_view status = http_status_of(text); !status.empty()) {
    return std::pair{kServerAnsweredCode, std::string(kServerAnsweredText) + std::string(status)};
  }
  return std::nullopt;
}

control::ControlError error_of(std::string_view text, std::string_view name) {
  auto pair = [](std::string_view code, std::string_view message) {
    return control::ControlError{std::string(code), std::string(message)};
  };
  if (name == "update_settings") {
    if (auto code = shortcut_conflict_code(text)) return pair(*code, "Global shortcut unavailable");
    if (text == "全局热键不能使用同一个组合键" || text == "Global shortcuts must be distinct") {
      return pair("shortcut_duplicate", "Global shortcuts must be distinct");
    }
  }
  if (name == "test_connection") {
    if (auto outcome = connection_test_outcome(text)) return pair(outcome->first, outcome->second);
  }
  if (name == "create_reminder") {
    if (text == "请选择未来一年内的提醒时间") return pair("invalid_reminder_time", "Choose a time in the next year.");
    if (text == "请输入 1 到 1000 字的提醒内容") {
      return pair("invalid_reminder_text", "Provide 1 to 1000 characters for the reminder.");
    }
  }
  if (name == "update_reminder_plan" && text == "计划已更新，请关闭编辑后重新打开") {
    return pair("reminder_revision_conflict", "Plan changed. Reopen the editor before saving.");
  }
  if (text.starts_with("CONFIGURATION_CONFLICT")) {
    return pair("configuration_conflict", "Settings changed; reload before saving");
  }
  if (text.starts_with("CONFIGURATION_FILE_CHANGED")) {
    return pair("configuration_file_changed",
                "Configuration file changed externally; restart the Service and reload before saving");
  }
  if (name == "presence_action" && text == "已存在身份档案，请先移除后再重新录入") {
    return pair("identity_already_enrolled", "已有身份档案，请使用立即核验");
  }
  // The one storage failure the user can mend, told as such.
  if (is_disk_full(text)) return pair(kDiskFull.code, kDiskFull.message);
  return pair(kActionFailedCode, "Action failed; inspect redacted service diagnostics");
}

}  // namespace

std::optional<std::string_view> shortcut_conflict_code(std::string_view text) {
  for (std::string_view code : kShortcutConflictCodes) {
    if (text == code) return code;
  }
  return std::nullopt;
}

bool is_disk_full(std::string_view text) {
  return text == storage::sqlite::kDiskFullText || text == platform::kPrivateDiskFullText;
}

control::RouterAnswer map_action_error(ActionResult result, std::string_view name) {
  if (result) return std::move(*result);
  return std::unexpected(error_of(result.error().message(), name));
}

}  // namespace vurn::app::router

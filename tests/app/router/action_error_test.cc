/*
 * Checks how the text of a failed action is turned into the error code and message that the caller
 * sees, and that a success passes through untouched. One table lists an action name, a raw error
 * text and the expected pair, and one loop maps every row. The action name counts as much as the
 * text, since the same sentence can have its own code under one action and none under another. A
 * failure that no rule covers gets action_failed with one fixed message, so its raw text does not
 * reach the caller.
 */
#include "app/router/action_error.h"

#include <gtest/gtest.h>

namespace vurn::app::router {
namespace {

// The first two fields are the input and the last two the expected output. The views point at
// string literals, which live as long as the program, so nothing has to own the text.
struct Row {
  std::string_view action;
  std::string_view text;
  std::string_view code;
  std::string_view message;
};

// Some rules read a number out of the text. Under test_connection, HTTP 401 and 403 give
// key_refused, 404 gives server_answered with 404 in the message, and the lone digit in HTTP 5
// falls through to action_failed. Business status 1004 means a refused key, while 1002 in the same
// sentence matches no rule.
TEST(MapActionErrorTest, RulesInOrder) {
  // Rules differ in how much of the text they need. CONFIGURATION_CONFLICT is recognised alone or
  // with a sentence after it, whereas a shortcut conflict with one extra space at the end is no
  // longer recognised. The full-disk rows need the words about the disk: the same private file
  // error without them is an ordinary action_failed. When adding a rule, add a row that it must
  // accept and a near miss that it must leave alone.
  const Row rows[] = {
      {"update_settings", "shortcut_conflict_skip_current", "shortcut_conflict_skip_current",
       "Global shortcut unavailable"},
      {"update_settings", "全局热键不能使用同一个组合键", "shortcut_duplicate", "Global shortcuts must be distinct"},
      {"update_settings", "Global shortcuts must be distinct", "shortcut_duplicate",
       "Global shortcuts must be distinct"},
      {"create_reminder", "请选择未来一年内的提醒时间", "invalid_reminder_time", "Choose a time in the next year."},
      {"create_reminder", "请输入 1 到 1000 字的提醒内容", "invalid_reminder_text",
       "Provide 1 to 1000 characters for the reminder."},
      {"update_reminder_plan", "计划已更新，请关闭编辑后重新打开", "reminder_revision_conflict",
       "Plan changed. Reopen the editor before saving."},
      {"update_settings", "CONFIGURATION_CONFLICT: Settings changed; reload before saving", "configuration_conflict",
       "Settings changed; reload before saving"},
      {"save_source", "CONFIGURATION_CONFLICT", "configuration_conflict", "Settings changed; reload before saving"},
      {"save_source", "CONFIGURATION_FILE_CHANGED: x", "configuration_file_changed",
       "Configuration file changed externally; restart the Service and reload before saving"},
      {"presence_action", "已存在身份档案，请先移除后再重新录入", "identity_already_enrolled", "已有身份档案，请使用立即核验"},
      // A connection test says whether the key was refused or the server not reached.
      {"test_connection", "Provider returned HTTP 401", "key_refused", "The server refused the key"},
      {"test_connection", "Provider returned HTTP 403", "key_refused", "The server refused the key"},
      {"test_connection", "AI服务认证失败，请检查密钥或权限", "key_refused", "The server refused the key"},
      {"test_connection", "OpenAI TTS 认证失败", "key_refused", "The server refused the key"},
      {"test_connection", "Could not connect to provider; check its URL and network connection", "server_unreachable",
       "Cannot reach the server"},
      {"test_connection", "Provider request timed out", "server_unreachable", "Cannot reach the server"},
      {"test_connection", "MiniMax synthesis failed (business status 1004)", "key_refused", "The server refused the key"},
      {"test_connection", "音色列表查询失败（服务状态 2049），请检查已保存的密钥和服务地址", "key_refused",
       "The server refused the key"},
      {"test_connection", "MiniMax synthesis failed (business status 1002)", "action_failed",
       "Action failed; inspect redacted service diagnostics"},
      {"test_connection", "无法连接AI服务，请检查地址和网络", "server_unreachable", "Cannot reach the server"},
      // A key saved for another address is said with the service's own sentence.
      {"test_connection", "AI 摘要服务地址已更换，请重新保存新地址对应的 API Key", "key_for_other_address",
       "AI 摘要服务地址已更换，请重新保存新地址对应的 API Key"},
      {"test_connection", "回退模型服务地址已更换，请重新保存新地址对应的 API Key", "key_for_other_address",
       "回退模型服务地址已更换，请重新保存新地址对应的 API Key"},
      {"test_connection", "OpenAI TTS 服务地址已更换，请为新地址重新保存对应的 API Key", "key_for_other_address",
       "OpenAI TTS 服务地址已更换，请为新地址重新保存对应的 API Key"},
      {"test_connection", "AI 摘要服务地址已更换，请先在 AI 摘要中重新保存对应的 API Key", "key_for_other_address",
       "AI 摘要服务地址已更换，请先在 AI 摘要中重新保存对应的 API Key"},
      {"save_source", "AI 摘要服务地址已更换，请重新保存新地址对应的 API Key", "action_failed",
       "Action failed; inspect redacted service diagnostics"},
      // A server that answered with another status is named with it.
      {"test_connection", "Provider returned HTTP 404", "server_answered", "The server answered 404"},
      {"test_connection", "Provider returned HTTP 503", "server_answered", "The server answered 503"},
      {"test_connection", "Provider returned HTTP 5", "action_failed",
       "Action failed; inspect redacted service diagnostics"},
      {"submit_speech", "Provider returned HTTP 401", "action_failed",
       "Action failed; inspect redacted service diagnostics"},
      // A full disk, in SQLite's words or the private files', for any action.
      {"update_settings", "database or disk is full", "storage_unavailable",
       "Disk is full; free some space and try again"},
      {"save_source", "Cannot persist private file: the disk is full", "storage_unavailable",
       "Disk is full; free some space and try again"},
      {"update_settings", "Cannot persist private file", "action_failed",
       "Action failed; inspect redacted service diagnostics"},
      // Rules bound to one action do not apply to another, and texts match exactly.
      {"save_source", "shortcut_conflict_skip_current", "action_failed",
       "Action failed; inspect redacted service diagnostics"},
      {"update_settings", "shortcut_conflict_skip_current ", "action_failed",
       "Action failed; inspect redacted service diagnostics"},
      {"submit_speech", "请选择未来一年内的提醒时间", "action_failed",
       "Action failed; inspect redacted service diagnostics"},
      {"presence_action", "anything else", "action_failed", "Action failed; inspect redacted service diagnostics"},
      {"unlock_history", "密码不正确", "action_failed", "Action failed; inspect redacted service diagnostics"},
      {"set_muted", "Invalid action parameters", "action_failed",
       "Action failed; inspect redacted service diagnostics"},
  };
  for (const Row& row : rows) {
    auto mapped = map_action_error(fail(std::string(row.text)), row.action);
    // A row that maps to a success ends the test here, because error() may only be read from a
    // failure.
    ASSERT_FALSE(mapped) << row.action << " " << row.text;
    // All rows share these lines, so the action and the text are printed to tell which row failed.
    EXPECT_EQ(mapped.error().code, row.code) << row.action << " " << row.text;
    // The message is compared apart from the code because one code can carry several messages: the
    // key_for_other_address rows expect the service's own sentence back, and server_answered
    // changes with the status.
    EXPECT_EQ(mapped.error().message, row.message) << row.action << " " << row.text;
  }
}

TEST(MapActionErrorTest, SuccessPassesUnchanged) {
  // The value goes in through the same call as the errors above, under an action name that also
  // appears in the table, so only the success can account for it coming back unchanged.
  auto mapped = map_action_error(domain::json::Value("ok"), "submit_speech");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(*mapped, domain::json::Value("ok"));
}

}  // namespace
}  // namespace vurn::app::router

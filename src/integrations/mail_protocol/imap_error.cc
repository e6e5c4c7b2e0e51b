/*
 * Turns error kinds and stage names into user texts in Chinese and writes the matching log lines.
 * imap_error_text looks up the category, logs it and puts it into the returned text, while the
 * run_imap_stage template calls the operation-failed and panic loggers at the end of a stage. A
 * failed stage can therefore leave two lines: IMAP_ERROR with the category, then
 * IMAP_OPERATION_FAILED with the stage. The functions keep no state between calls.
 */
#include "integrations/mail_protocol/imap_error.h"

#include "platform/log/log.h"
#include "platform/log/log_field.h"

namespace vurn::integrations::mail_protocol {

using platform::LogLevel;
using platform::log_field;

std::string_view imap_category_text(std::string_view stage, ImapErrorKind kind) {
  switch (kind) {
    case ImapErrorKind::timed_out:
      return "网络超时，请检查网络或代理";
    case ImapErrorKind::io:
    case ImapErrorKind::closed:
      return "网络连接中断，请重试";
    case ImapErrorKind::tls:
      return "TLS 握手或证书校验失败";
    case ImapErrorKind::bad:
      return "服务器返回 BAD，拒绝了命令（IMAP_SERVER_BAD）";
    case ImapErrorKind::no:
      return stage == "认证" ? "服务器拒绝认证，请检查账号、专用授权码及 IMAP 是否已启用"
                             : "服务器拒绝请求，请检查邮箱权限或文件夹设置";
    case ImapErrorKind::parse:
      return "客户端无法解析服务器协议响应（IMAP_PARSE）";
    case ImapErrorKind::argument:
      return "参数格式无效";
    // These kinds share the generic text after the switch. The text an ImapError carries for
    // `limit` is not read here, so a caller that wants to show the broken bound must take it from
    // the error itself.
    case ImapErrorKind::limit:
    case ImapErrorKind::other:
      break;
  }
  return "协议处理失败";
}

std::string imap_error_text(std::string_view stage, const ImapError& error) {
  std::string_view category = imap_category_text(stage, error.kind);
  platform::log(LogLevel::warn, kImapLogTarget,
                "IMAP_ERROR" + log_field("stage", stage) + log_field("category", category));
  std::string text = "IMAP ";
  text += stage;
  text += "：";
  text += category;
  return text;
}

std::string imap_internal_error_text(std::string_view stage) {
  std::string text = "IMAP 程序内部异常（";
  text += stage;
  text += "），不是已确认的密码错误；请保留此阶段信息";
  return text;
}

std::string imap_worker_failure_error(std::string_view action, bool panicked) {
  std::string_view kind = panicked ? "内部异常" : "任务被取消";
  platform::log(LogLevel::error, kImapLogTarget,
                "IMAP_WORKER_ERROR" + log_field("action", action) + log_field("kind", kind) + "; payload redacted");
  std::string text = "IMAP ";
  text += action;
  text += "：";
  text += kind;
  text += "，请重试；重复出现时请反馈此阶段信息";
  return text;
}

void log_imap_operation_failed(std::string_view stage) {
  platform::log(LogLevel::warn, kImapLogTarget,
                "IMAP_OPERATION_FAILED" + log_field("stage", stage) + "; response omitted");
}

void log_imap_internal_panic(std::string_view stage) {
  platform::log(LogLevel::error, kImapLogTarget,
                "IMAP_INTERNAL_PANIC" + log_field("stage", stage) + "; panic payload redacted");
}

}  // namespace vurn::integrations::mail_protocol

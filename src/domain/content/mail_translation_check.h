#pragma once
// The check of a translated mail presentation: every part that had text
// still has it, within its length limit, and no link or address changed.

#include <optional>
#include <string>
#include <string_view>

namespace vurn::domain::content {

struct MailTexts {
  std::string_view title;
  std::string_view sender;
  std::string_view body;
};

// Nothing when the translation may be kept; else "邮件译文缺少标题、发件人或正文"
// or "邮件译文修改了链接或邮箱地址".
std::optional<std::string> validate_mail_translation(const MailTexts& translated, const MailTexts& original);

}  // namespace vurn::domain::content

/*
 * Accepts or rejects a translated mail by comparing it with its original: each part for presence
 * and length first, then the links and addresses of both.
 */
#include "domain/content/mail_translation_check.h"

#include "domain/content/links_and_addresses.h"
#include "domain/content/utf8_text.h"

namespace vurn::domain::content {
namespace {

// A part that is blank in the original may stay blank; the limit counts characters, not bytes.
bool part_ok(std::string_view translated, std::string_view original, std::size_t limit) {
  if (!trim(original).empty() && trim(translated).empty()) return false;
  return char_count(translated) <= limit;
}

std::string joined(const MailTexts& t) {
  return std::string(t.title) + "\n" + std::string(t.sender) + "\n" + std::string(t.body);
}

}  // namespace

std::optional<std::string> validate_mail_translation(const MailTexts& translated, const MailTexts& original) {
  if (!part_ok(translated.title, original.title, 1000) || !part_ok(translated.sender, original.sender, 1000) ||
      !part_ok(translated.body, original.body, 36000)) {
    return "邮件译文缺少标题、发件人或正文";
  }
  // Sets over the whole mail are compared, so order, repeats and the part a link stands in do not
  // matter.
  if (extract_links_and_addresses(joined(original)) != extract_links_and_addresses(joined(translated))) {
    return "邮件译文修改了链接或邮箱地址";
  }
  return std::nullopt;
}

}  // namespace vurn::domain::content

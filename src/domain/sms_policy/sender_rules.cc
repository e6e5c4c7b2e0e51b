#include "domain/sms_policy/sender_rules.h"

#include <algorithm>
#include <optional>

#include "domain/content/utf8_text.h"
#include "domain/sms_policy/sms_signature.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"

namespace vurn::domain::sms_policy {
namespace {

constexpr std::size_t kSenderChars = 60;
constexpr std::size_t kNoticeLimitChars = 10000;
constexpr std::size_t kNoticeCutChars = 9960;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool has_ascii_letter(std::string_view text) { return std::ranges::any_of(text, is_ascii_letter); }

std::string_view strip_brackets(std::string_view text) {
  for (bool changed = true; changed && !text.empty();) {
    changed = false;
    for (std::string_view mark : {std::string_view("【"), std::string_view("】"), std::string_view("["),
                                  std::string_view("]")}) {
      if (text.starts_with(mark)) {
        text.remove_prefix(mark.size());
        changed = true;
      }
      if (text.ends_with(mark)) {
        text.remove_suffix(mark.size());
        changed = true;
      }
    }
  }
  return text;
}

}  // namespace

std::vector<std::string> sms_exclude_keywords(const model::Source& source) {
  std::vector<std::string> keywords;
  if (!source.config.is_object()) return keywords;
  const json::Value* list = source.config.find("exclude_keywords");
  if (list == nullptr || !list->is_array()) return keywords;
  for (const json::Value& item : list->as_array()) {
    if (!item.is_string()) continue;
    const std::string_view trimmed = text::trim_white_space(item.as_string());
    if (!trimmed.empty()) keywords.emplace_back(trimmed);
  }
  return keywords;
}

bool sms_is_excluded(const model::Source& source, const SmsMessage& message) {
  const std::string sender_key = content::to_lower(text::trim_white_space(message.sender));
  std::optional<std::string> signature_key;
  if (auto signature = sms_signature(message.text)) signature_key = content::to_lower(strip_brackets(*signature));
  for (const std::string& keyword : sms_exclude_keywords(source)) {
    const std::string key = content::to_lower(keyword);
    if (key == sender_key || (signature_key && key == *signature_key)) return true;
  }
  return false;
}

bool sms_is_service_sender(const SmsMessage& message) {
  if (message.service != "SMS" && message.service != "RCS") return false;
  std::string_view rest = text::trim_white_space(message.sender);
  while (rest.starts_with('+')) rest.remove_prefix(1);
  const std::size_t length = rest.size();
  if (!rest.empty() && std::ranges::all_of(rest, is_ascii_digit)) {
    if (length >= 3 && length <= 8) return true;
    if (rest.starts_with("106") && length >= 9 && length <= 20) return true;
  } else if (has_ascii_letter(rest) && length >= 3 && length <= 11 &&
             std::ranges::all_of(rest, [](char c) {
               return is_ascii_letter(c) || is_ascii_digit(c) || c == ' ' || c == '-' || c == '_';
             })) {
    return true;
  }
  return sms_signature(message.text).has_value();
}

std::string sanitize_display_text(std::string_view text, std::size_t max_chars) {
  std::string kept;
  std::size_t count = 0;
  for (const content::Utf8Char& c : content::Utf8Chars(text)) {
    if (count == max_chars) break;
    if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F)) continue;
    text::append_utf8(kept, c.code_point);
    ++count;
  }
  return kept;
}

std::string sms_sender_label(const SmsMessage& message) {
  std::string label = sanitize_display_text(message.sender, kSenderChars);
  if (auto signature = sms_signature(message.text)) label += " " + *signature;
  return label;
}

std::string sms_notice_text(std::string_view output_language, std::string_view message_text,
                            std::string_view sender, std::string_view summary) {
  const std::string shown = sanitize_display_text(sender, kSenderChars);
  const std::optional<std::string> signature = sms_signature(message_text);
  const std::string body(text::trim_white_space(summary));
  if (output_language == "en") {
    std::string part;
    if (signature) part = " signed " + *signature;
    else if (!text::is_blank(sender)) part = " with sender ID " + shown;
    return "A text message" + part + " says: " + body;
  }
  std::string part;
  if (signature) part = "署名" + *signature + "的";
  else if (has_ascii_letter(sender)) part = "发送标识为“" + shown + "”的";
  else if (!text::is_blank(sender)) part = "发送号码为" + shown + "的";
  std::string sentence = "你收到一条" + part + "短信，里面说：" + body;
  if (content::char_count(sentence) > kNoticeLimitChars) {
    sentence.resize(text::advance_chars(sentence, 0, kNoticeCutChars));
    sentence += "。内容较长，其余部分请查看原文。";
  }
  return sentence;
}

}  // namespace vurn::domain::sms_policy

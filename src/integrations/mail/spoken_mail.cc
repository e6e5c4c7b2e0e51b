#include "integrations/mail/spoken_mail.h"

#include "domain/content/utf8_text.h"
#include "domain/text/white_space.h"
#include "storage/stores/mail/visibility.h"

namespace vurn::integrations::mail {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The sender name without control characters, at most 80 characters.
std::string spoken_sender(std::string_view from) {
  const std::string name = storage::db_mail::display_name_of(from);
  std::string out;
  std::size_t kept = 0;
  for (const domain::content::Utf8Char& c : domain::content::Utf8Chars(name)) {
    if (is_control(c.code_point)) continue;
    if (kept == kSpokenSenderMaxChars) break;
    out.append(name, c.offset, c.size);
    ++kept;
  }
  return out;
}

}  // namespace

std::string mail_spoken_intro(std::string_view language, std::string_view from, std::string_view text) {
  const std::string name = spoken_sender(from);
  const std::string_view body = domain::text::trim_white_space(text);
  std::string out;
  if (language == "en") {
    out = name.empty() ? "An email says: " : "An email signed " + name + " says: ";
  } else {
    out = name.empty() ? "收到一封邮件，里面说：" : "收到署名 " + name + " 的邮件，里面说：";
  }
  out += body;
  return out;
}

SpokenMailText mail_speech_text(const domain::model::MailMessage& mail, std::string_view text) {
  std::string out = "收到" + storage::db_mail::display_name_of(mail.from) + "发来的邮件。";
  out += text;
  return {std::move(out), "zh"};
}

SpokenMailText mail_fallback_speech(std::string_view language, const domain::model::MailMessage& mail,
                                    std::string_view chinese_notice) {
  if (language == "en") return {mail_spoken_intro("en", mail.from, kFallbackNoticeEnglish), "en"};
  return mail_speech_text(mail, chinese_notice);
}

}  // namespace vurn::integrations::mail

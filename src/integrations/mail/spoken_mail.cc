/*
 * Builds the spoken text by plain concatenation; the fallback either takes the English intro or
 * hands its Chinese notice to mail_speech_text, so both Chinese forms open alike.
 */
#include "integrations/mail/spoken_mail.h"

#include "storage/stores/mail/visibility.h"

namespace vurn::integrations::mail {

SpokenMailText mail_speech_text(const domain::model::MailMessage& mail, std::string_view text) {
  std::string out = "收到" + storage::db_mail::display_name_of(mail.from) + "发来的邮件。";
  out += text;
  return {std::move(out), "zh"};
}

SpokenMailText mail_fallback_speech(std::string_view language, const domain::model::MailMessage& mail,
                                    std::string_view chinese_notice) {
  // Any other value, the empty string included, gets Chinese.
  if (language == "en") return {mail_spoken_intro("en", mail.from, kFallbackNoticeEnglish), "en"};
  return mail_speech_text(mail, chinese_notice);
}

}  // namespace vurn::integrations::mail

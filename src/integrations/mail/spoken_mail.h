#pragma once
// The sentence a new mail is spoken with: who it is from, then what it
// says, in Chinese or English, and the form used when the automatic analysis
// of the mail is unavailable. Pure functions; any thread.

#include <string>
#include <string_view>

#include "domain/mail_policy/spoken_intro.h"
#include "domain/model/mail_message.h"

namespace vurn::integrations::mail {

using domain::mail_policy::kSpokenSenderMaxChars;
inline constexpr const char* kFallbackNoticeEnglish =
    "Automatic analysis is unavailable. Check the original email for details.";

struct SpokenMailText {
  std::string text;
  std::string language;  // "zh" or "en"

  friend bool operator==(const SpokenMailText&, const SpokenMailText&) = default;
};

// "收到署名 …" or "An email signed …" (pure, in the domain).
using domain::mail_policy::mail_spoken_intro;

// "收到" + sender name + "发来的邮件。" + text, in Chinese.
SpokenMailText mail_speech_text(const domain::model::MailMessage& mail, std::string_view text);

// For exactly "en" the English intro with the fixed English notice; else
// mail_speech_text with the caller's Chinese notice.
SpokenMailText mail_fallback_speech(std::string_view language, const domain::model::MailMessage& mail,
                                    std::string_view chinese_notice);

}  // namespace vurn::integrations::mail

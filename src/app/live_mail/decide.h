#pragma once
// What happens with a newly fetched mail, decided once per mail: a
// promotion or a verification code ends here (a code is shown in the alert),
// an ordinary mail goes on to ingestion, with a ready spoken text where the
// classification calls for one. The decision is kept in the database, so a
// mail fetched again is answered without a second classification.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "domain/error.h"
#include "domain/model/mail_config.h"
#include "domain/model/mail_message.h"
#include "domain/model/source.h"
#include "integrations/ai/mail_classification.h"
#include "integrations/mail/spoken_mail.h"

namespace vurn::storage {
class Database;
}
namespace vurn::app::core {
class SettingsService;
}

namespace vurn::app::live_mail {

inline constexpr const char* kPossibleCodeText = "收到一封可能包含验证码的新邮件，自动识别未完成，请查看原文或邮箱。";
inline constexpr const char* kUnfinishedText = "新邮件分类尚未完成，请查看原文。";
inline constexpr const char* kAccountMailText = "收到需要核对的账户或业务邮件，请查看原文。";
inline constexpr const char* kMailConfigChangedText = "邮箱配置已改变";
inline constexpr std::size_t kMaxClassifiedBodyBytes = 12000;
inline constexpr std::chrono::seconds kClassificationLimit{20};

struct MailDecision {
  bool ingest = false;
  std::optional<integrations::mail::SpokenMailText> spoken;  // only with ingest

  friend bool operator==(const MailDecision&, const MailDecision&) = default;
};

using LiveClassifier = std::function<boost::asio::awaitable<integrations::ClassificationOutcome>(
    domain::model::MailMessage, std::string, domain::model::SummaryServiceConfig)>;

struct DecisionHooks {
  LiveClassifier classify;  // empty: classify_live_mail
  std::chrono::steady_clock::duration limit = kClassificationLimit;
};

// The source's lists of one `config` key: strings only, trimmed, non-empty,
// lower-cased.
std::vector<std::string> config_word_list(const domain::model::Source& source, std::string_view key);

// The body cut to at most `limit` bytes on a character boundary.
std::string shorten_body(const std::string& body, std::size_t limit = kMaxClassifiedBodyBytes);

// `settings` and `db` are the core's: the settings in force, the summary
// service and its keys; the database's clock times the classification. The
// caller keeps them alive until the decision ends.
boost::asio::awaitable<Result<MailDecision>> decide_new_mail(core::SettingsService& settings,
                                                             const storage::Database& db,
                                                             domain::model::Source source,
                                                             domain::model::MailConfig folder_config,
                                                             domain::model::MailMessage message, std::string key,
                                                             DecisionHooks hooks = {});

}  // namespace vurn::app::live_mail

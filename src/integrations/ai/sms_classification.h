#pragma once
// SMS classification: one chat request that gives a carrier message's
// priority, summary, purpose, verification code and whether it is centrally
// about one of the user's ignored topics, with every quote checked against
// the message body; and the decision what the SMS source does with the
// result (a code alert, a spoken notice or nothing). The request is
// asynchronous; the checks are pure.
//
//   auto verdict = co_await classify_sms_job(message, topics, "zh", service);
//   if (verdict && !verdict->analysis) ... excluded by a topic

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/analysis.h"
#include "domain/model/mail_message.h"
#include "domain/model/summary_service.h"
#include "domain/sms_policy/sms_message.h"
#include "integrations/ai/live_mail_classification.h"
#include "integrations/http/provider_error.h"

namespace vurn::integrations {

inline constexpr const char* kSmsIncompleteText = "短信分类响应不完整";
inline constexpr const char* kSmsNoTextText = "短信分类没有文本";
inline constexpr const char* kSmsExclusionFormatText = "短信主题判断格式无效";
inline constexpr const char* kSmsExclusionMissingText = "短信缺少主题排除判断";
inline constexpr const char* kSmsExclusionNoResultText = "短信主题判断缺少结果";
inline constexpr const char* kSmsKeptIncompleteText = "短信主题保留判断不完整";
inline constexpr const char* kSmsNoTopicText = "短信主题判断缺少匹配项";
inline constexpr const char* kSmsNoExclusionEvidenceText = "短信主题判断缺少正文证据";
inline constexpr const char* kSmsExclusionMismatchText = "短信主题判断与原文或配置不符";
inline constexpr const char* kSmsFormatText = "短信分类格式无效";
inline constexpr const char* kSmsNoBodyEvidenceText = "短信分类缺少正文证据";

// The analysis, or none when the message is about an ignored topic.
struct SmsVerdict {
  std::optional<domain::model::Analysis> analysis;
};
using SmsClassificationOutcome = std::expected<SmsVerdict, ProviderFailure>;

// What the SMS source does with a classified message: at most one is set.
struct SmsNoticeDecision {
  std::optional<CodeAlert> code;
  std::optional<std::string> notice;
};

// The message as the mail the mail checks run on: subject "短信", the
// sender (60 characters) with its signature, the UTC date, the body.
domain::model::MailMessage sms_as_mail(const domain::sms_policy::SmsMessage& message);

std::string sms_classification_prompt(std::string_view output_language);
// The user object: body, ignored_topics, received_at, sender_unverified,
// service, written compactly.
std::string sms_classification_text(const domain::sms_policy::SmsMessage& message,
                                    const std::vector<std::string>& topics);

// Whether the answer excludes the message by a supplied topic with a body
// quote; the error text of an incomplete or inconsistent answer.
Result<bool> check_sms_exclusion(std::string_view answer, const domain::sms_policy::SmsMessage& message,
                                 const std::vector<std::string>& topics);
// The answer (without its "exclusion") through the mail checks, with its
// evidence and purpose evidence found in the body.
Result<domain::model::Analysis> validate_sms_classification(std::string_view answer,
                                                            const domain::sms_policy::SmsMessage& message);

boost::asio::awaitable<SmsClassificationOutcome> classify_sms(domain::sms_policy::SmsMessage message,
                                                              std::vector<std::string> topics,
                                                              std::string output_language,
                                                              domain::model::SummaryServiceConfig service);
// classify_sms, once more after an unusable answer.
boost::asio::awaitable<SmsClassificationOutcome> classify_sms_job(domain::sms_policy::SmsMessage message,
                                                                  std::vector<std::string> topics,
                                                                  std::string output_language,
                                                                  domain::model::SummaryServiceConfig service);

SmsNoticeDecision sms_notice_decision(const domain::sms_policy::SmsMessage& message,
                                      const domain::model::Analysis& analysis, std::int64_t now_ms);

}  // namespace vurn::integrations

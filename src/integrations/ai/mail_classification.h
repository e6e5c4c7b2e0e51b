#pragma once
// Mail classification: one chat request that gives a mail's priority,
// summary, purpose, verification code and localized title and sender, and
// the checks that accept an answer only when every quote stands in the mail.
// The request is asynchronous; the checks are pure.
//
//   auto analysis = co_await classify_history_mail(mail, "zh", !mail.has_readable_body(), service);
//   if (!analysis && analysis.error().answer_unusable) ... // worth one more try

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/analysis.h"
#include "domain/model/mail_message.h"
#include "domain/model/summary_service.h"
#include "integrations/http/provider_error.h"
#include "integrations/http/provider_request.h"

namespace vurn::integrations {

inline constexpr const char* kNoChoiceText = "AI服务未返回结果";
inline constexpr const char* kClassificationRefusedText = "内容服务拒绝分类，原文已保留";
inline constexpr const char* kAnswerCutText = "AI响应内容未完整结束";
inline constexpr const char* kToolCallsText = "AI未返回所需的分析内容";
inline constexpr const char* kNoAnswerTextText = "AI结果没有文本";
inline constexpr const char* kAnswerFormatText = "AI结果格式无效，可重试";
inline constexpr const char* kEvidenceText = "AI结果缺少可核验的原文依据，可重试";
inline constexpr const char* kDeadlineText = "AI截止时间没有原文依据，可重试";
inline constexpr const char* kPurposeText = "AI邮件类型缺少原文依据，可重试";
inline constexpr const char* kNoPresentationText = "AI未返回标题与发件人译文";
inline constexpr const char* kSubjectOnlyEvidenceText = "仅标题分析不能包含正文证据或截止时间";
inline constexpr std::size_t kClassificationAnswerLimit = 262144;
inline constexpr const char* kCodeSummaryEn = "A verification code notification; not a regular action item.";
inline constexpr const char* kCodeReasonEn =
    "One-time authentication information. Only a fresh, valid code can trigger a separate notification.";

// The rules of the purpose and verification fields, shared with the SMS prompt.
extern const std::string_view PURPOSE_RULES;
// How presentation prose is translated, shared with the full-body translation.
extern const std::string_view PRESENTATION_RULES;

using ClassificationOutcome = std::expected<domain::model::Analysis, ProviderFailure>;

// The system prompt: the headers-only or the full base piece, the shared
// rule pieces and the output-language line ("en" English, else Chinese).
std::string mail_classification_prompt(bool subject_only, std::string_view output_language);

// The user text: labelled subject and sender, or subject, sender, date and
// body joined by line feeds.
std::string mail_classification_text(const domain::model::MailMessage& mail, bool subject_only);

// The answer checks: the answer as an `Analysis` whose quotes stand in the
// mail, or the error text.
Result<domain::model::Analysis> validate_classification(std::string_view answer,
                                                        const domain::model::MailMessage& mail);

// Whether `candidate` is the one verification code of the mail.
bool check_code_candidate(const domain::model::MailMessage& mail, const domain::model::CodeCandidate& candidate);

// A failure the user is shown as `message`, of the original error's kind.
ProviderFailure classification_user_failure(std::string_view message,
                                            std::optional<ProviderError> original = std::nullopt);

// A chat answer with the model and usage label it was asked under.
struct ClassificationAnswer {
  domain::json::Value answer;
  std::string model;
  std::string label;
};

// Sends one chat request body to the endpoint's chat completions; `labels`
// name the attempt and step in the provider log lines.
boost::asio::awaitable<std::expected<ClassificationAnswer, ProviderFailure>> send_classification(
    const domain::model::SummaryService& endpoint, std::string model, std::string label,
    const domain::json::Value& body, RequestLabels labels = {});

// One classification through the primary service and, after a transient
// failure, its fallback. `labels` name the attempt and step in the
// provider log lines.
boost::asio::awaitable<ClassificationOutcome> classify_history_mail(domain::model::MailMessage mail,
                                                                    std::string output_language, bool subject_only,
                                                                    domain::model::SummaryServiceConfig service,
                                                                    RequestLabels labels = {});

}  // namespace vurn::integrations

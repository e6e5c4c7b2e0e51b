#pragma once
// Re-expressing a stored mail analysis in another output language: one chat
// request that rewrites its summary, reason, subject and sender from the
// mail's evidence while the classification stays as it was, and the checks
// of its answer. The request is asynchronous and never repeated; the checks
// are pure.
//
//   auto localized = co_await reexpress_mail_analysis(mail, stored, "en", service);
//   if (!localized) ... // localized.error().message() is the user text

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/analysis.h"
#include "domain/model/mail_message.h"
#include "domain/model/summary_service.h"

namespace vurn::integrations {

inline constexpr const char* kReexpressNoResultText = "AI 服务未返回结果";
inline constexpr const char* kReexpressIncompleteText = "语言整理响应不完整";
inline constexpr const char* kReexpressNoTextText = "语言整理没有文本";
inline constexpr const char* kReexpressFormatText = "语言整理格式无效";
inline constexpr const char* kReexpressContentText = "语言整理内容无效";
inline constexpr const char* kReexpressTooLongText = "摘要需要精简或分段，原始消息已保留";
inline constexpr std::size_t kReexpressAnswerLimit = 262144;
inline constexpr std::size_t kReexpressReasonChars = 800;
inline constexpr std::size_t kReexpressSummaryChars = 1200;

// The system text of the request for `output_language` ("en" English, else
// Chinese).
std::string mail_reexpression_prompt(std::string_view output_language);

// The user text: the mail's evidence (subject and sender alone when the
// analysis rests on the headers), that flag and the stored analysis.
std::string mail_reexpression_text(const domain::model::MailMessage& mail, const domain::model::Analysis& stored);

// The checks of a chat answer, in order; the answer's prose or the text.
Result<domain::model::Prose> read_reexpression_answer(const domain::json::Value& answer,
                                                      const domain::model::MailMessage& mail);

// `stored` with the answer's summary, reason and presentation and the new
// language; every other field as stored. Failures carry the user text.
boost::asio::awaitable<Result<domain::model::Analysis>> reexpress_mail_analysis(
    domain::model::MailMessage mail, domain::model::Analysis stored, std::string output_language,
    domain::model::SummaryServiceConfig service);

}  // namespace vurn::integrations

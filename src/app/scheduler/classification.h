#pragma once
// The classification step at the start of every summary attempt: mail whose
// live classification was left open is classified before it may be
// summarised. Events of other kinds pass through untouched.

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live_mail/decide.h"
#include "app/scheduler/summary_services.h"
#include "domain/model/event_record.h"
#include "integrations/http/provider_error.h"

namespace vurn::app::scheduler {

inline constexpr const char* kMailSourceOrAiChangedText = "邮件来源或 AI 配置已改变，旧分类已停止";
inline constexpr const char* kNoClassificationAiText = "尚未配置分类 AI";
inline constexpr const char* kAiChangedDuringClassificationText = "AI 配置已改变，旧分类结果已停止";
inline constexpr std::string_view kClassifyingStage = "classifying";

enum class Classification { kContinue, kFiltered };

using ClassificationResult = std::expected<Classification, integrations::ProviderError>;

struct ClassificationInput {
  std::string job_id;
  std::string attempt_id;
  std::string fingerprint;
  const std::vector<domain::model::EventRecord>* events = nullptr;
  live_mail::LiveClassifier classify;  // empty: classify_live_mail
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(30);
};

// kContinue without touching the database when no event is a mail.
boost::asio::awaitable<ClassificationResult> classify_pending_mail(const SummaryServices& services,
                                                                   ClassificationInput input);

}  // namespace vurn::app::scheduler

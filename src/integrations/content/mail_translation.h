#pragma once
// The full translation of a job's mail bodies into the output language, one
// round of it: each chunk of each body translated on its own, accepted
// chunks kept as content steps so that a later round goes on where this one
// stopped, and a body too long for the budget translated at its head and
// tail with a marker between. No chunk request starts while a summary is
// being produced.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/json/value.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "domain/model/summary_service.h"
#include "integrations/ai/chat_completion.h"
#include "integrations/http/provider_error.h"

namespace vurn::storage {
class Database;
}

namespace vurn::integrations::content {

inline constexpr std::size_t kMaxTranslationChunks = 128;
inline constexpr std::size_t kMaxTranslationChunkBytes = 4500;
inline constexpr std::string_view kTruncatedBodyMark = "[Body excerpt truncated.]";
inline constexpr const char* kTranslationChangedText = "翻译配置已改变，旧结果已停止";
inline constexpr const char* kTranslationChangedWaitingText = "翻译配置已改变";
inline constexpr const char* kTranslationChunkTooLargeText = "翻译片段超过模型容量预算，原文仍可查看";
inline constexpr const char* kTranslationAnswerInvalidText = "翻译响应格式无效";
inline constexpr const char* kTranslationLinksChangedText = "翻译修改了链接或未覆盖正文片段";
inline constexpr const char* kTranslationReplacedText = "翻译任务已更新，旧结果已停止";

using ServiceCheck = std::expected<domain::model::SummaryServiceConfig, ProviderError>;
using ChatFunction = std::function<boost::asio::awaitable<ChatResult>(
    domain::model::SummaryServiceConfig service, std::string system_prompt, domain::json::Value payload,
    RequestLabels labels)>;

struct TranslationRound {
  domain::model::Job job;  // its content's chunk_bytes, translation_key and claim set
  std::vector<domain::model::EventRecord> events;  // the job's summary sources
  std::string claim;
  std::string output_language;
  // The job may still be translated: its policy and the service it began with.
  std::function<boost::asio::awaitable<bool>()> may_continue;
  // The summary service, unless it changed since the translation began.
  std::function<boost::asio::awaitable<ServiceCheck>()> service;
  ChatFunction chat;  // chat_with_fallback when empty
  std::chrono::steady_clock::duration summary_poll = std::chrono::seconds(1);
};

// The system prompt of every chunk.
std::string mail_translation_prompt(std::string_view output_language);

// The outcome is stored in the job; a failure is recorded there before it
// is returned.
boost::asio::awaitable<std::expected<void, ProviderError>> translate_mail_body(const storage::Database& db,
                                                                               TranslationRound round);

}  // namespace vurn::integrations::content

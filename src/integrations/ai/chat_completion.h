#pragma once
// Chat completions: every text task that goes to an AI model is one
// OpenAI-compatible chat request whose answer must itself be a JSON document.
// `chat_with_fallback` admits at most two such requests at a time in the
// process (one of them a "core" or "reading_points" request), sizes the
// output budget from the payload, and retries a transient primary failure
// once on the fallback service.
//
//   auto facts = co_await chat_with_fallback(service, prompt, payload, labels);
//   if (!facts) ... facts.error().kind ...

#include "domain/json/value.h"
#include "domain/model/summary_service.h"
#include "integrations/http/provider_error.h"
#include "integrations/http/provider_request.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::integrations {

inline constexpr std::string_view kServicesTarget = "vurn_desktop_lib::integrations::services";
inline constexpr std::size_t kChatAnswerLimit = 262144;

using ChatResult = std::expected<domain::json::Value, ProviderError>;

// The value at a path of member names and array indexes of an answer.
const domain::json::Value* answer_at(const domain::json::Value& root, std::initializer_list<std::string_view> path);
// The unsigned integer at "/usage/<key>", 0 when absent or of another kind.
std::uint64_t answer_usage(const domain::json::Value& answer, std::string_view key);

// "max_completion_tokens" for the o1/o3/o4 and gpt-5-and-later families,
// "max_tokens" for every other model.
std::string_view token_limit_key(std::string_view model);

domain::json::Value chat_request_body(const domain::model::SummaryService& endpoint, std::string_view system_prompt,
                                      const domain::json::Value& payload, std::uint32_t output_tokens);

// The answer without a ```/```json fence around it, trimmed.
std::string strip_code_fence(std::string_view text);

// The output token budget of a payload for a model with `context_tokens`.
std::uint32_t output_token_budget(const domain::json::Value& payload, std::uint32_t context_tokens);

// One request to one endpoint; `service_label` names it in the usage report.
// It goes through the shared client unless `client` is given.
boost::asio::awaitable<ChatResult> chat_completion(domain::model::SummaryService endpoint,
                                                   std::string service_label, std::string system_prompt,
                                                   domain::json::Value payload, std::uint32_t output_tokens,
                                                   RequestLabels labels = {},
                                                   std::optional<HttpClient> client = std::nullopt);

boost::asio::awaitable<ChatResult> chat_with_fallback(domain::model::SummaryServiceConfig service,
                                                      std::string system_prompt, domain::json::Value payload,
                                                      RequestLabels labels = {});

}  // namespace vurn::integrations

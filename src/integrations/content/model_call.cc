/*
 * Turns the chat with its fallback service into the call that content steps expect: the answer
 * passes through unchanged, and a provider error is wrapped in a ContentError whose flag is false,
 * which marks it as a failure and not a stop.
 */
#include "integrations/content/model_call.h"

#include "integrations/ai/chat_completion.h"

namespace vurn::integrations::content {
namespace {

boost::asio::awaitable<ContentResult<domain::json::Value>> call_chat(domain::model::SummaryServiceConfig service,
                                                                     std::string system_prompt,
                                                                     domain::json::Value user, RequestLabels labels) {
  auto answer = co_await chat_with_fallback(std::move(service), std::move(system_prompt), std::move(user),
                                            std::move(labels));
  if (!answer) co_return std::unexpected(ContentError{std::move(answer.error()), false});
  co_return std::move(*answer);
}

}  // namespace

ContentModelCall fallback_chat_call() { return call_chat; }

}  // namespace vurn::integrations::content

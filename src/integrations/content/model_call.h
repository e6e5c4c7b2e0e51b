#pragma once
// ContentModelCall: how a content step asks the summary service for an
// answer. The scheduler hands the pipeline one that first checks the source
// and the service are unchanged; `fallback_chat_call` is the plain call
// through the primary service and its fallback.

#include "domain/json/value.h"
#include "domain/model/summary_service.h"
#include "integrations/content/content_error.h"
#include "integrations/http/provider_request.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace vurn::integrations::content {

using ContentModelCall = std::function<boost::asio::awaitable<ContentResult<domain::json::Value>>(
    domain::model::SummaryServiceConfig service, std::string system_prompt, domain::json::Value user,
    RequestLabels labels)>;

// `chat_with_fallback` as a model call: its failures are never stops.
ContentModelCall fallback_chat_call();

}  // namespace vurn::integrations::content

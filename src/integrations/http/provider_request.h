#pragma once
// Provider requests: the process's one HTTP client for AI and speech
// services, the JSON POST every chat request goes through (bounded answer,
// fixed log lines, classified failures; never retried here), and the usage
// hook through which each successful provider call is counted.
//
//   auto client = provider_http_client();
//   if (!client) return provider_error_from_text(client.error().message());
//   auto url = validate_provider_url(base, "chat/completions");
//   auto answer = co_await provider_request(*client, *url, key, body, 262144, labels);

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/usage.h"
#include "integrations/http/http_exchange.h"
#include "integrations/http/provider_error.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::integrations {

inline constexpr std::string_view kProviderHttpTarget = "vurn_desktop_lib::integrations::services::http";

// The shared client, made on first use and kept for the process; the
// creation failure "Could not create provider connection" is kept likewise.
Result<HttpClient> provider_http_client();

// The labels of the unit of work and of its step that a caller sets for the
// provider log lines of its requests.
struct RequestLabels {
  std::optional<std::string> attempt;
  std::optional<std::string> stage;

  std::string attempt_or(std::string_view unset) const { return attempt ? *attempt : std::string(unset); }
  std::string stage_or(std::string_view unset) const { return stage ? *stage : std::string(unset); }
};

// Arguments are taken by value: the request may outlive the caller's frame.
// POSTs `body` as compact JSON with "Authorization: Bearer <api_key>" and
// reads the answer as one JSON value. May run concurrently any number of times.
boost::asio::awaitable<std::expected<domain::json::Value, ProviderError>> provider_request(
    HttpClient client, std::string url, std::string api_key, domain::json::Value body,
    std::size_t max_response_bytes, RequestLabels labels = {});

// What a transport failure means, logged with the request's labels.
struct ProviderRequestContext {
  const RequestLabels& labels;
  std::uint64_t request_number;
  std::size_t request_bytes;
  std::chrono::milliseconds elapsed;
};
ProviderError provider_error_log(const ProviderRequestContext& context, const HttpTransportFailure& failure,
                                 std::string_view phase);

// The next request number of the process, from 1.
std::uint64_t next_provider_request_number();

using UsageEvent = domain::model::UsageReport;

using UsageObserver = std::shared_ptr<const std::function<void(UsageEvent)>>;

// Hands the event to the installed observer; dropped without one. Never fails.
void report_usage(UsageEvent event);
// Replaces (and releases) the previous observer. The observer must not block.
void install_usage_observer(UsageObserver observer);

}  // namespace vurn::integrations

/*
 * Sends one JSON POST to a provider through a shared HTTP client and turns the outcome into a
 * parsed JSON value or a classified ProviderError, writing log lines as the request advances.
 * Transport failures pass through provider_error_log; the other failures are built inside
 * provider_request. The client, the request counter and the usage observer are process-wide state.
 * provider_request does not call report_usage itself, so usage reaches the observer only when some
 * other code reports it.
 */
#include "integrations/http/provider_request.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/log/log.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace vurn::integrations {
namespace {

using Clock = std::chrono::steady_clock;
using platform::LogLevel;

std::string ms(std::chrono::milliseconds d) { return std::to_string(d.count()); }

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

void log_line(LogLevel level, const std::string& line) { platform::log(level, kProviderHttpTarget, line); }

std::string scope(const RequestLabels& labels, std::uint64_t number) {
  return "attempt=" + labels.attempt_or("unscoped") + " request=" + std::to_string(number) +
         " stage=" + labels.stage_or("other");
}

// Guards the pointer below, not the call through it: report_usage copies the pointer under a
// shared lock and install_usage_observer swaps it under an exclusive one.
std::shared_mutex g_usage_lock;
UsageObserver g_usage_observer;

}  // namespace

Result<HttpClient> provider_http_client() {
  // A function-local static is initialised once even when several threads arrive together. The
  // lambda replaces the cause of a creation failure with one fixed text.
  static const Result<HttpClient> client = [] {
    auto made = HttpClient::create(HttpClientLimits{});
    if (!made) return Result<HttpClient>(fail("Could not create provider connection"));
    return made;
  }();
  return client;
}

std::uint64_t next_provider_request_number() {
  static std::atomic<std::uint64_t> counter{1};
  // Relaxed order is enough because the number only has to be unique; no other data is published
  // through it.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

ProviderError provider_error_log(const ProviderRequestContext& context, const HttpTransportFailure& failure,
                                 std::string_view phase) {
  // A failure while connecting overrides the caller's phase, since no request stage was reached.
  // Phase and category are chosen independently: with both connect and timeout set, the line says
  // phase=connect category=timeout and the returned kind is Timeout.
  const std::string_view shown_phase = failure.connect ? std::string_view("connect") : phase;
  const std::string_view category = failure.timeout ? "timeout" : "connection";
  log_line(LogLevel::warn, "PROVIDER_REQUEST_FAILED " + scope(context.labels, context.request_number) +
                               " phase=" + std::string(shown_phase) + " category=" + std::string(category) +
                               " elapsed_ms=" + ms(context.elapsed) +
                               " request_bytes=" + std::to_string(context.request_bytes));
  if (failure.timeout) return ProviderError{std::nullopt, kProviderTimedOutText, ProviderErrorKind::Timeout};
  return ProviderError{std::nullopt, kProviderUnreachableText, ProviderErrorKind::Connection};
}

boost::asio::awaitable<std::expected<domain::json::Value, ProviderError>> provider_request(
    HttpClient client, std::string url, std::string api_key, domain::json::Value body,
    std::size_t max_response_bytes, RequestLabels labels) {
  // Taken before the body is serialised, so the elapsed times measured from it include that work
  // as well as the network.
  const auto start = Clock::now();
  std::string text = domain::json::to_text(body);
  // Must be read before the text is moved into the request; the later log lines and the failure
  // context use this saved size.
  const std::size_t request_bytes = text.size();
  const std::uint64_t number = next_provider_request_number();
  log_line(LogLevel::info, "PROVIDER_REQUEST_STARTED " + scope(labels, number) +
                               " request_bytes=" + std::to_string(request_bytes));

  HttpRequest request;
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
  request.body = std::move(text);
  request.max_response_bytes = max_response_bytes;
  // Runs on the pool thread; holds its own copy of the labels.
  request.on_head = [labels, number](std::chrono::milliseconds elapsed) {
    log_line(LogLevel::info, "PROVIDER_HEADERS_RECEIVED " + scope(labels, number) + " elapsed_ms=" + ms(elapsed));
  };
  // The key is needed only in the header list; wipe our copy.
  api_key.assign(api_key.size(), '\0');
  api_key.clear();

  HttpOutcome outcome = co_await client.post(std::move(request));

  // The three failure alternatives are tested before the answer is taken. The phase comes from
  // head_received: once the response head has arrived, a failure belongs to the body.
  if (auto* failure = std::get_if<HttpTransportFailure>(&outcome)) {
    const ProviderRequestContext context{labels, number, request_bytes, since(start)};
    co_return std::unexpected(
        provider_error_log(context, *failure, failure->head_received ? "response_body" : "response_headers"));
  }
  if (auto* status = std::get_if<HttpStatusFailure>(&outcome)) {
    const ProviderErrorKind kind = kind_of_http_status(status->status);
    log_line(LogLevel::warn, "PROVIDER_REQUEST_FAILED attempt=" + labels.attempt_or("unscoped") +
                                 " phase=http_status category=" + std::string(text_name(kind)) +
                                 " status=" + std::to_string(status->status) + " elapsed_ms=" + ms(since(start)) +
                                 " request_bytes=" + std::to_string(request_bytes));
    std::optional<std::uint64_t> retry_after;
    // Stays empty when the response gave no retry hint.
    if (status->retry_after) retry_after = parse_retry_after(*status->retry_after);
    co_return std::unexpected(
        ProviderError{retry_after, "Provider returned HTTP " + std::to_string(status->status), kind});
  }
  if (std::holds_alternative<HttpTooLarge>(outcome)) {
    co_return std::unexpected(
        ProviderError{std::nullopt, "Provider response exceeded the size limit", ProviderErrorKind::InvalidResponse});
  }
  // With the failures already returned, HttpAnswer is what remains; std::get would throw on any
  // other alternative, so a new outcome type needs its own branch above.
  auto& answer = std::get<HttpAnswer>(outcome);
  const std::string response_bytes = std::to_string(answer.body.size());
  log_line(LogLevel::info, "PROVIDER_REQUEST_COMPLETED attempt=" + labels.attempt_or("unscoped") + " elapsed_ms=" +
                               ms(since(start)) + " request_bytes=" + std::to_string(request_bytes) +
                               " response_bytes=" + response_bytes);
  log_line(LogLevel::info, "PROVIDER_PHASE_TIMING " + scope(labels, number) + " wait_headers_ms=" +
                               ms(answer.head_elapsed) + " read_body_ms=" + ms(answer.body_elapsed) +
                               " response_bytes=" + response_bytes);
  // Parsing is timed apart from the transfer, and its line is logged with valid=false before the
  // error is returned.
  const auto parse_start = Clock::now();
  auto value = domain::json::parse(answer.body);
  log_line(LogLevel::info, "PROVIDER_JSON_PARSED " + scope(labels, number) + " elapsed_ms=" +
                               ms(since(parse_start)) + " valid=" + (value ? "true" : "false"));
  if (!value) {
    co_return std::unexpected(
        ProviderError{std::nullopt, "Provider returned invalid JSON", ProviderErrorKind::InvalidResponse});
  }
  co_return std::move(*value);
}

void report_usage(UsageEvent event) {
  UsageObserver observer;
  {
    std::shared_lock lock(g_usage_lock);
    // Copying the shared_ptr keeps the observer alive for the call below even if another thread
    // replaces it meanwhile. Calling after the lock is released also lets an observer install
    // another one without deadlocking.
    observer = g_usage_observer;
  }
  if (observer && *observer) (*observer)(std::move(event));
}

void install_usage_observer(UsageObserver observer) {
  // Declared outside the locked block so that the old observer, if this was its last owner, is
  // destroyed after the lock is released.
  UsageObserver previous;
  {
    std::unique_lock lock(g_usage_lock);
    previous = std::exchange(g_usage_observer, std::move(observer));
  }
}

}  // namespace vurn::integrations

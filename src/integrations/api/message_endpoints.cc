#include "integrations/api/message_endpoints.h"

#include "domain/error_category.h"
#include "integrations/api/json_body.h"
#include "platform/clock/wall_clock.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/meta/values.h"

#include <string_view>
#include <utility>

namespace vurn::integrations::api {

using domain::model::JobKind;

namespace json = domain::json;

namespace {

constexpr std::string_view kApiLogTarget = "vurn_desktop_lib::integrations::api";

// A refusal of the client's own input is the client's to read; any other
// failure (the store refusing the write, a stop) also leaves one warn line
// with the route and the failure's category, never its text.
void log_submit_failure(std::string_view route, const Error& error) {
  if (error.is(ErrorKind::conflict) || error.is(ErrorKind::invalid)) return;
  platform::log(platform::LogLevel::warn, kApiLogTarget,
                "API_REQUEST_FAILED;" + platform::log_field("route", route) +
                    platform::log_field("category", domain::error_category(error.message())));
}

// The client's own doing (its content, its key, its source's state) is
// refused as such; any other failure is the service's (a stop, storage, a
// full disk), for the client to repeat later.
Response submit_failure_reply(const Error& error) {
  const std::string& text = error.message();
  if (error.is(ErrorKind::conflict)) return api_error_reply(Status::conflict, text);
  if (error.is(ErrorKind::invalid) || error.is(ErrorKind::refused)) return api_error_reply(Status::bad_request, text);
  return unavailable_reply(text);
}

boost::asio::awaitable<Response> submit(std::shared_ptr<ApiState> state, ApiRequest request, std::string kind) {
  auto incoming = read_json_body<domain::model::Incoming>(request);
  if (!incoming) co_return std::move(incoming.error());
  co_return co_await api_submit_message(std::move(state), std::move(*incoming), request, std::move(kind));
}

}  // namespace

boost::asio::awaitable<Response> api_post_event(std::shared_ptr<ApiState> state, ApiRequest request) {
  co_return co_await submit(std::move(state), std::move(request), "event");
}

boost::asio::awaitable<Response> api_post_speak(std::shared_ptr<ApiState> state, ApiRequest request) {
  co_return co_await submit(std::move(state), std::move(request), "speak");
}

boost::asio::awaitable<Response> api_submit_message(std::shared_ptr<ApiState> state, domain::model::Incoming incoming,
                                                    const ApiRequest& request, std::string kind) {
  auto key = parse_idempotency_key(request);
  if (!key) co_return api_error_reply(Status::bad_request, key.error().message());
  const domain::model::Source& source = *request.source;
  // Stored with the message, so that the reply finds both durable.
  auto noted = [source_id = source.id](storage::sqlite::Connection& connection) {
    return record_source_last_received(connection, source_id);
  };
  auto job = co_await state->core->ensure_running(std::move(incoming), source, std::move(kind), std::move(*key),
                                                  std::move(noted));
  if (!job) {
    log_submit_failure(request.path, job.error());
    co_return submit_failure_reply(job.error());
  }
  state->core->notify_changed();
  co_return json_reply(Status::accepted, json::Object{{"job_id", json::Value(job->id)},
                                                      {"receipt_only", json::Value(job->kind == JobKind::receipt)},
                                                      {"status", json::Value(job->status.text())}});
}

Result<void> record_source_last_received(storage::sqlite::Connection& connection, std::string_view source_id) {
  const std::int64_t now = platform::unix_now_ms();
  return storage::db::set_meta_value_body(connection, nullptr, kLastReceivedPrefix + std::string(source_id),
                                          std::to_string(now));
}

}  // namespace vurn::integrations::api

/*
 * Builds the chain of stages around the routes and picks the handler for a path and method. The
 * chain is wrapped from the inside out, so a request has passed authorization, capacity and body
 * reading before `route` looks at its path; an unknown path therefore gets its 404 only with a
 * valid token. `route` asks `match` for the entry, checks the method, decodes the id and calls the
 * handler. The lambdas hold the ApiState by shared pointer and so keep it alive.
 */
#include "integrations/api/router.h"

#include "domain/text/utf8.h"
#include "domain/url/percent_encoding.h"
#include "integrations/api/job_endpoints.h"
#include "integrations/api/message_endpoints.h"
#include "integrations/api/reminder_endpoints.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vurn::integrations::api {

namespace http = boost::beast::http;

namespace {

// The segments of a path after its leading "/".
std::vector<std::string_view> segments(std::string_view path) {
  // "/v1/jobs/7" gives "v1", "jobs", "7". A trailing slash adds an empty last segment, so
  // "/v1/events/" has three and matches no route. The views point into the caller's path.
  std::vector<std::string_view> out;
  if (!path.starts_with('/')) return out;
  path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

enum class Route { kEvents, kSpeak, kJob, kCancel, kHealth, kReminders, kReminderBatch, kReminderAction };

// `allow` is the Allow header sent with a 405 and must agree with `method`. `id` is still
// percent-encoded and points into the request's path, so it must be copied out before the request
// is moved.
struct Match {
  Route route;
  http::verb method;
  std::string_view allow;
  std::optional<std::string_view> id;
};

std::optional<Match> match(std::string_view path) {
  const auto parts = segments(path);
  // Makes sure that parts[1] exists for the tests below.
  if (parts.size() < 2 || parts[0] != "v1") return std::nullopt;
  if (parts.size() == 2) {
    if (parts[1] == "events") return Match{Route::kEvents, http::verb::post, "POST", std::nullopt};
    if (parts[1] == "speak") return Match{Route::kSpeak, http::verb::post, "POST", std::nullopt};
    if (parts[1] == "health") return Match{Route::kHealth, http::verb::get, "GET,HEAD", std::nullopt};
    if (parts[1] == "reminders") return Match{Route::kReminders, http::verb::get, "GET,HEAD", std::nullopt};
    return std::nullopt;
  }
  // Decides every longer reminders path, so none falls through to the jobs rules.
  // "/v1/reminders/batch" is the batch route, but "/v1/reminders/batch/action" is an action on the
  // id "batch".
  if (parts[1] == "reminders") {
    if (parts.size() == 3 && parts[2] == "batch") {
      return Match{Route::kReminderBatch, http::verb::post, "POST", std::nullopt};
    }
    if (parts.size() == 4 && !parts[2].empty() && parts[3] == "action") {
      return Match{Route::kReminderAction, http::verb::post, "POST", parts[2]};
    }
    return std::nullopt;
  }
  // At least three segments are left at this point, so parts[2] exists; an empty one, as in
  // "/v1/jobs//cancel", is no id.
  if (parts[1] != "jobs" || parts[2].empty()) return std::nullopt;
  if (parts.size() == 3) return Match{Route::kJob, http::verb::get, "GET,HEAD", parts[2]};
  if (parts.size() == 4 && parts[3] == "cancel") return Match{Route::kCancel, http::verb::post, "POST", parts[2]};
  return std::nullopt;
}

boost::asio::awaitable<Response> route(std::shared_ptr<ApiState> state, ApiRequest request) {
  auto found = match(request.path);
  if (!found) co_return empty_reply(Status::not_found);
  // HEAD is let through wherever the route is a GET, in line with the "GET,HEAD" that those
  // entries list.
  const bool head_of_get = found->method == http::verb::get && request.method == http::verb::head;
  if (request.method != found->method && !head_of_get) {
    Response refused = empty_reply(Status::method_not_allowed);
    refused.set(http::field::allow, found->allow);
    co_return refused;
  }
  std::string id;
  if (found->id) {
    // Decoding comes after the split, so "a%2Fb" stays one segment and becomes the id "a/b". The
    // UTF-8 check has to follow it, because "%FF" is plain ASCII until it is decoded.
    id = domain::url::percent_decode(*found->id);
    if (!domain::text::is_valid_utf8(id)) co_return plain_reply(Status::bad_request, "Invalid URL");
  }
  switch (found->route) {
    case Route::kEvents:
      co_return co_await api_post_event(std::move(state), std::move(request));
    case Route::kSpeak:
      co_return co_await api_post_speak(std::move(state), std::move(request));
    case Route::kJob:
      co_return co_await api_get_job(std::move(state), std::move(request), std::move(id));
    case Route::kCancel:
      co_return co_await api_cancel_job(std::move(state), std::move(request), std::move(id));
    case Route::kHealth:
      co_return co_await api_health(std::move(state));
    case Route::kReminders:
      co_return co_await api_list_reminders(std::move(state), std::move(request));
    case Route::kReminderBatch:
      co_return co_await api_create_reminder_batch(std::move(state), std::move(request));
    case Route::kReminderAction:
      co_return co_await api_reminder_plan_action(std::move(state), std::move(request), std::move(id));
  }
  // Each listed route has returned above; this covers a value outside the enumeration.
  co_return empty_reply(Status::not_found);
}

// The body limit stage: a body still on the connection is read here, after
// the gate and inside the request's time-out; what could not be buffered is
// answered by the body reader of the handler that reads it.
boost::asio::awaitable<Response> read_body(ApiRequest request, ApiHandler next) {
  // Moved out of the request, so the reader is gone before `next` runs. A request with nothing
  // pending goes on unchanged.
  if (auto pending = std::move(request.pending_body)) {
    auto body = co_await pending->read();
    if (body) {
      request.body = std::move(*body);
    } else {
      // Recorded, not answered, so that a route that never reads a body still works.
      request.body_failure = std::move(body.error());
    }
  }
  co_return co_await next(std::move(request));
}

}  // namespace

ApiHandler local_api_router(std::shared_ptr<LocalApiCore> core) {
  return local_api_router(std::make_shared<ApiState>(std::move(core)));
}

ApiHandler local_api_router(std::shared_ptr<ApiState> state) {
  // Each call copies the shared pointer, so one router serves many requests and each request holds
  // the state for itself.
  ApiHandler routes = [state](ApiRequest request) { return route(state, std::move(request)); };
  ApiHandler limited = [routes](ApiRequest request) { return read_body(std::move(request), routes); };
  ApiHandler admitted = [state, limited](ApiRequest request) {
    return local_api_capacity(state, std::move(request), limited);
  };
  return [state, admitted](ApiRequest request) { return local_api_auth(state, std::move(request), admitted); };
}

}  // namespace vurn::integrations::api

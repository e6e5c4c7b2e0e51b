/*
 * Decides who answers a control request. handle_request settles the alias and the stopping state,
 * then offers the request to serve_method, which covers the router's own methods, message queries,
 * registered method handlers and events. What is left over must be an action with a handler and
 * goes on to action_path; otherwise the method is unknown. release_connection is the counterpart
 * at the end of a connection and drops what the core and the leases hold for it.
 */
#include "app/router/router.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/router/action_error.h"
#include "app/router/action_names.h"
#include "app/router/control_errors.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"

namespace vurn::app::router {

namespace json = domain::json;
using control::RouterAnswer;

Router::Router(ServiceCore& core, const ActionTable& actions, RouterSettings settings)
    : core_(core), actions_(actions), settings_(std::move(settings)) {}

namespace {

// Who asked for the stop: the client's word and its process.
void log_stop_request(const control::RequestContext& context) {
  platform::log(platform::LogLevel::info, kDispatchLogTarget,
                "SERVICE_STOP_REQUESTED;" + platform::log_field("by", "control") +
                    platform::log_field("client", context.client.empty() ? "-" : context.client) +
                    platform::log_field("pid", std::to_string(context.peer_pid)));
}

// Served while the core is stopping.
bool served_while_stopping(std::string_view method) {
  // While stopping, a client can still look up one operation, but "operations.list" and
  // "operations.cancel" are refused along with the actions.
  return method == "service.stop" || method == "workspace.get" || method == "service.status" ||
         method == "operations.get" || method == "diagnostics.get";
}

}  // namespace

boost::asio::awaitable<RouterAnswer> Router::handle_request(const control::ControlRequest& sent,
                                                            const control::RequestContext& context) {
  // "preview.start" is the camera preview action under another name.
  const control::ControlRequest* request = &sent;
  // Declared outside the branch because `request` may point into it until the coroutine ends. The
  // request as sent is left unchanged, and whether this copy exists later tells action_path that
  // the alias was used.
  std::optional<control::ControlRequest> aliased;
  if (sent.method == "preview.start") {
    aliased = sent;
    aliased->method = "start_camera_preview";
    request = &*aliased;
  }
  const std::string& method = request->method;
  // Tested before any method is served, on the name after the alias has been replaced.
  if (core_.stopping() && !served_while_stopping(method)) co_return protocol_error(kServiceStopping);

  auto served = co_await serve_method(*request, context);
  if (served) co_return std::move(*served);

  // Comes before the handler test below, so an action that needs a revision and lacks it gets this
  // error even if it has no handler.
  if (is_revision_action(method) && !request->expected_revision) co_return protocol_error(kSettingsRevisionRequired);
  // An action whose handler is not built is unknown, before any key or
  // operation work, so that nothing is stored for it.
  if (is_action_name(method) && actions_.has(method)) {
    co_return co_await action_path(*request, context, aliased.has_value());
  }
  co_return protocol_error(kUnknownMethod);
}

// An empty result means that the method is not served here and the caller must go on looking; an
// error inside the result is a final answer. The order matters: the router's own names are
// compared first, so a registered handler of the same name would not be reached.
boost::asio::awaitable<std::optional<RouterAnswer>> Router::serve_method(const control::ControlRequest& request,
                                                                         const control::RequestContext& context) {
  const std::string& method = request.method;
  if (method == "service.status") co_return co_await service_status();
  if (method == "service.stop") {
    // Logged before the stop begins, so the request is on record even if stopping takes long or
    // fails.
    log_stop_request(context);
    co_await core_.begin_stop();
    co_return json::Value(json::Object{{"state", json::Value("stopping")}});
  }
  if (method == "service.open_gui") {
    auto opened = co_await core_.open_gui();
    if (!opened) co_return protocol_error(kGuiUnavailable);
    co_return json::Value(json::Object{{"opened", json::Value(true)}});
  }
  if (method == "diagnostics.get") co_return co_await diagnostics(context);
  if (method == "settings.get") co_return co_await settings_get(context);
  if (method == "secrets.status") co_return co_await secrets_status(context);
  if (method == "actions.list") {
    json::Array names;
    for (std::string& name : method_list()) names.emplace_back(std::move(name));
    co_return json::Value(std::move(names));
  }
  if (method == "operations.get") co_return co_await operation_by_id(request, context, false);
  if (method == "operations.cancel") co_return co_await operation_by_id(request, context, true);
  if (method == "operations.list") co_return co_await list_operations(request, context);
  // Without a lease table these two names are passed over, and unless something further down
  // serves them they end as unknown methods.
  if (settings_.leases) {
    if (method == "gui.heartbeat") co_return co_await gui_heartbeat(request, context);
    if (method == "preview.frame") co_return co_await preview_frame(request, context);
  }
  if (auto read = co_await message_query(request, context)) co_return std::move(*read);
  if (const MethodHandler* handler = actions_.method(method)) {
    // Lends the handler pointers to the core, the database and the context. The call object lives
    // in this coroutine's frame, which waits for the handler to finish.
    ActionCall call{core_.app_core(), &core_.database(), &context};
    co_return co_await (*handler)(call, request.params);
  }
  // Events need both the event source and a subscription on this connection; if either is missing,
  // the names fall through as not served.
  if (settings_.events && context.subscription) {
    if (method == "events.subscribe") co_return co_await control::events_subscribe(*settings_.events, *context.subscription);
    if (method == "events.next") co_return co_await control::events_next(*context.subscription);
  }
  co_return std::nullopt;
}

// Reduces the core's answer to yes or no for callers that do not need its value.
boost::asio::awaitable<bool> Router::history_unlocked(const control::RequestContext& context) {
  auto unlocked = co_await core_.history_unlocked(context);
  co_return unlocked.has_value();
}

boost::asio::awaitable<void> Router::release_connection(const control::ConnectionId& id) {
  co_await core_.release_connection(id);
  // The lease table gives back the preview that the connection held, if there was one, and its
  // camera session is then cancelled. Without this step the camera could go on for a client that
  // has gone.
  if (settings_.leases) cancel_taken_preview(settings_.leases->release(id));
}

}  // namespace vurn::app::router

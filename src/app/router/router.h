#pragma once
// Router: the one entry of every authenticated control request. It checks
// each request in a fixed order (alias, stopping, dotted methods, revision
// actions, actions, unknown), serves the dotted methods itself and sends
// user actions through the action path: history guard, configuration scope,
// request key and control operation, dispatch raced against cancellation,
// final state and the operation's answer. Keeps no state between requests;
// any number of requests may run at once on the runtime's threads.
//
//   Router router(core, table, {.owner_credential = credential, .workers_enabled = true, .events = &bus});
//   serve_control_endpoint(..., router, ...);

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "app/router/dispatcher.h"
#include "app/router/service_core.h"
#include "control/configuration_scope.h"
#include "control/event_bus.h"
#include "control/leases.h"
#include "control/request_handler.h"
#include "platform/clock/system_clock.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"

namespace vurn::app::router {

struct RouterSettings {
  std::string owner_credential;  // the text clients authenticate with
  bool workers_enabled = false;
  control::EventBus* events = nullptr;  // none: the events methods are unknown
  // The service's leases; none: "gui.heartbeat" and "preview.frame" are
  // unknown and the preview actions are refused.
  control::Leases* leases = nullptr;
  // The time the leases are renewed, claimed and checked at; the owner of the
  // leases expires them on the same clock.
  std::shared_ptr<const runtime::Clock> clock = platform::system_clock();
};

class Router final : public control::RequestHandler {
 public:
  // `core` and `actions` must outlive the router.
  Router(ServiceCore& core, const ActionTable& actions, RouterSettings settings);

  boost::asio::awaitable<control::RouterAnswer> handle_request(const control::ControlRequest& request,
                                                               const control::RequestContext& context) override;
  boost::asio::awaitable<bool> history_unlocked(const control::RequestContext& context) override;
  boost::asio::awaitable<void> release_connection(const control::ConnectionId& id) override;

 private:
  // A dotted method of the table, or none when the name is not one we serve.
  boost::asio::awaitable<std::optional<control::RouterAnswer>> serve_method(const control::ControlRequest& request,
                                                                            const control::RequestContext& context);
  // `preview_alias`: the request came as "preview.start".
  boost::asio::awaitable<control::RouterAnswer> action_path(const control::ControlRequest& request,
                                                            const control::RequestContext& context,
                                                            bool preview_alias);
  // The preview gates before a preview action runs; none when it may run.
  std::optional<control::RouterAnswer> preview_gate(const control::ControlRequest& request,
                                                    const control::RequestContext& context);
  boost::asio::awaitable<control::RouterAnswer> gui_heartbeat(const control::ControlRequest& request,
                                                              const control::RequestContext& context);
  boost::asio::awaitable<control::RouterAnswer> preview_frame(const control::ControlRequest& request,
                                                              const control::RequestContext& context);
  boost::asio::awaitable<control::RouterAnswer> request_preview_frame(const control::ControlRequest& request,
                                                                      const control::RequestContext& context);
  // The history lock generation when the preview may be shown to `context`.
  boost::asio::awaitable<std::expected<std::uint64_t, control::ControlError>> preview_gate_state(
      const control::RequestContext& context);
  boost::asio::awaitable<control::RouterAnswer> service_status();
  boost::asio::awaitable<control::RouterAnswer> settings_get(const control::RequestContext& context);
  boost::asio::awaitable<control::RouterAnswer> secrets_status(const control::RequestContext& context);
  boost::asio::awaitable<control::RouterAnswer> diagnostics(const control::RequestContext& context);
  boost::asio::awaitable<control::RouterAnswer> operation_by_id(const control::ControlRequest& request,
                                                                const control::RequestContext& context,
                                                                bool cancel);
  boost::asio::awaitable<control::RouterAnswer> list_operations(const control::ControlRequest& request,
                                                                const control::RequestContext& context);
  // The history reads (messages.*, sources.list, automations.list and .run,
  // history.status); none for any other method.
  boost::asio::awaitable<std::optional<control::RouterAnswer>> message_query(
      const control::ControlRequest& request, const control::RequestContext& context);
  boost::asio::awaitable<control::RouterAnswer> message_read(const control::ControlRequest& request);

  ServiceCore& core_;
  const ActionTable& actions_;
  RouterSettings settings_;
  // Held by the three preview actions for their whole run.
  runtime::AsyncMutex preview_lock_;
};

// Stops the camera for a preview lease that was taken out; none is nothing.
void cancel_taken_preview(const std::optional<control::PreviewLease>& taken);

// The fingerprint stored with an operation: SHA-256 hex of the owner
// credential, ":" and the configuration fingerprint of the method and its
// input. The input is the params, or {"expected_revision", "params"} for the
// revision actions and for actions whose scope names an item.
std::string request_fingerprint(const std::string& owner_credential, const control::ControlRequest& request,
                                const std::optional<control::ConfigurationScope>& scope);

}  // namespace vurn::app::router

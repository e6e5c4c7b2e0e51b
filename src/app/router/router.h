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

#include <optional>
#include <string>

#include "app/router/dispatcher.h"
#include "app/router/service_core.h"
#include "control/configuration_scope.h"
#include "control/event_bus.h"
#include "control/request_handler.h"

namespace vurn::app::router {

struct RouterSettings {
  std::string owner_credential;  // the text clients authenticate with
  bool workers_enabled = false;
  control::EventBus* events = nullptr;  // none: the events methods are unknown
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
  boost::asio::awaitable<control::RouterAnswer> action_path(const control::ControlRequest& request,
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
};

// The fingerprint stored with an operation: SHA-256 hex of the owner
// credential, ":" and the configuration fingerprint of the method and its
// input. The input is the params, or {"expected_revision", "params"} for the
// revision actions and for actions whose scope names an item.
std::string request_fingerprint(const std::string& owner_credential, const control::ControlRequest& request,
                                const std::optional<control::ConfigurationScope>& scope);

}  // namespace vurn::app::router

#pragma once
// The request handler of a service without its request router: every
// method is unknown ("method_not_found", "Unknown control method"); nothing
// is stored for any request.

#include "control/request_handler.h"

namespace vurn::service {

class UnknownMethodHandler final : public control::RequestHandler {
 public:
  boost::asio::awaitable<control::RouterAnswer> handle_request(const control::ControlRequest& request,
                                                               const control::RequestContext& context) override;
  boost::asio::awaitable<bool> history_unlocked(const control::RequestContext& context) override;
  boost::asio::awaitable<void> release_connection(const control::ConnectionId& id) override;
};

}  // namespace vurn::service

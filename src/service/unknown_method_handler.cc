#include "service/unknown_method_handler.h"

namespace vurn::service {

boost::asio::awaitable<control::RouterAnswer> UnknownMethodHandler::handle_request(
    const control::ControlRequest&, const control::RequestContext&) {
  co_return std::unexpected(control::ControlError{"method_not_found", "Unknown control method"});
}

// Nothing it answers carries history.
boost::asio::awaitable<bool> UnknownMethodHandler::history_unlocked(const control::RequestContext&) {
  co_return false;
}

boost::asio::awaitable<void> UnknownMethodHandler::release_connection(const control::ConnectionId&) { co_return; }

}  // namespace vurn::service

#pragma once
// The HTTP/1.1 server of the local API on one bound listener: each accepted
// connection reads its requests whole (the body up to the body limit), hands
// them to the router with the peer's address and writes the replies. When
// `stop` completes it accepts no more connections, closes the idle ones,
// lets requests under way finish and returns.

#include "domain/error.h"
#include "integrations/api/request_gate.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vurn::integrations::api {

// Ends with the listener's error when accepting fails for good.
boost::asio::awaitable<Result<void>> serve_http(boost::asio::ip::tcp::acceptor acceptor, ApiHandler router,
                                                boost::asio::awaitable<void> stop);

}  // namespace vurn::integrations::api

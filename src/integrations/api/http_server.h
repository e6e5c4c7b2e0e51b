#pragma once
// The HTTP/1.1 server of the local API on one bound listener: each accepted
// connection reads the head of a request, hands it to the router with the
// peer's address and the body still to be read (the router's body limit
// stage reads it), and writes the reply; a head the parser refuses is
// answered 400. A request's head must arrive within a few seconds of the
// start of the wait for it. At most a bounded number of connections is open
// at once. When `stop` completes it accepts no more connections, closes the
// ones waiting for a head, lets requests under way finish and returns.

#include "domain/error.h"
#include "integrations/api/request_gate.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>

namespace vurn::integrations::api {

// Open connections beyond the request permits wait idle or for their head;
// past this many a new one takes the place of the answered connection that
// has longest dropped the rest of its input (else the one that has waited
// longest without sending anything, else longest for the rest of its head),
// and is closed at once only when every connection is in a request, so that
// idle or refused peers can neither use up the process's descriptors nor
// lock out the callers that send requests.
inline constexpr std::size_t kOpenConnectionLimit = 256;

// Ends with the listener's error when accepting fails for good.
boost::asio::awaitable<Result<void>> serve_http(boost::asio::ip::tcp::acceptor acceptor, ApiHandler router,
                                                boost::asio::awaitable<void> stop);

}  // namespace vurn::integrations::api

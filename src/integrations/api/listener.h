#pragma once
// The local API's listener task: binds the address of the effective server
// settings, serves it until those settings change, and keeps the listener's
// status for the user interface. One of the service's workers; it runs until
// the task is ended from outside.

#include "domain/error.h"
#include "domain/model/settings_server.h"
#include "integrations/api/api_core.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace vurn::integrations::api {

boost::asio::awaitable<void> serve_local_api(std::shared_ptr<LocalApiCore> core);
// Completes once the settings no longer ask for the server bound with
// `bound` (checked at each write of the settings `writes` wakes for, and every
// 30 s), after marking the status not running.
boost::asio::awaitable<void> local_api_shutdown_signal(std::shared_ptr<LocalApiCore> core,
                                                       domain::model::ServerSettings bound,
                                                       runtime::WatchReceiver<domain::model::ServerSettings> writes);
// A listener on the first address of (host, port) that binds, or the text
// of the last failure.
boost::asio::awaitable<Result<boost::asio::ip::tcp::acceptor>> bind_local_api(std::string host, std::uint16_t port);

}  // namespace vurn::integrations::api

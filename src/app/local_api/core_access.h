#pragma once
// The service core as the local HTTP API reaches it, and the listener worker
// that the service host starts with the other workers.

#include "integrations/api/api_core.h"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vurn::app::core {
class AppCore;
}

namespace vurn::app::local_api {

std::shared_ptr<integrations::api::LocalApiCore> local_api_core(std::shared_ptr<core::AppCore> core);

// Runs for as long as the task lives.
boost::asio::awaitable<void> serve_local_api(std::shared_ptr<core::AppCore> core);

}  // namespace vurn::app::local_api

#pragma once
// A presence event (such as the user's return) recorded for the automation
// rules: one dispatch per matching rule, under a new event id.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/core/app_core.h"
#include "domain/json/value.h"

namespace vurn::app::core {

// Never fails towards the caller; a failure is logged without detail.
boost::asio::awaitable<void> record_presence_intent(AppCore& core, std::string event, domain::json::Value payload);

}  // namespace vurn::app::core

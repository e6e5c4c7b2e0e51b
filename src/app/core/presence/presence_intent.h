#pragma once
// A presence event (such as the user's return) recorded for the automation
// rules: one dispatch per matching rule, under a new event id.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/json/value.h"
#include "storage/database/database.h"

namespace vurn::app::core {

// Never fails towards the caller; a failure is logged without detail.
boost::asio::awaitable<void> record_presence_intent(const storage::Database& db, std::string event,
                                                    domain::json::Value payload);

}  // namespace vurn::app::core

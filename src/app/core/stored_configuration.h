#pragma once
// What the service's start-up reads from the database before it builds the
// configuration store: the stored settings, the sources, the history
// password hash and the source token hashes. Runs on the database thread.

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"

namespace vurn::app::core {

boost::asio::awaitable<Result<storage::StoredConfiguration>> read_stored_configuration(const storage::Database& db);

}  // namespace vurn::app::core

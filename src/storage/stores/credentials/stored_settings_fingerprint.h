#pragma once
// The fingerprint of the settings in effect, kept in meta
// "settings_fingerprint". Written inside the transaction of the body that
// changed the settings, which computes the text.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <string_view>

namespace vurn::storage::db_credentials {

[[nodiscard]] Result<void> store_settings_fingerprint(sqlite::Connection& connection, std::string_view fingerprint);

}  // namespace vurn::storage::db_credentials

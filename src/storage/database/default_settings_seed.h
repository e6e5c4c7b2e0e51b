#pragma once
// The first settings of a new service database: the defaults, in English
// on a desktop whose language is not Chinese. Database thread only.

#include "domain/error.h"
#include "storage/database/startup.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

// Writes the `settings` meta row for a new file when no "config.toml" lies
// beside the database and a language probe was given; an existing row is
// never replaced. Fails with the file system's text when the presence of
// "config.toml" cannot be told, or with the database's text.
[[nodiscard]] Result<void> seed_default_settings(sqlite::Connection& connection, const StartupContext& context);

}  // namespace vurn::storage

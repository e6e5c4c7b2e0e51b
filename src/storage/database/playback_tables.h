#pragma once
// The tables of playback history: one row per playback run and one
// baseline per job whose earlier plays are unknown. Database thread only.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

// Creates the tables and their index where missing; safe inside an open
// transaction. Fails with the database's error text.
[[nodiscard]] Result<void> ensure_playback_tables(sqlite::Connection& connection);

}  // namespace vurn::storage

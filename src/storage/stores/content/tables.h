#pragma once
// The per-job caches of content work and speech: `content_steps` (one row per
// finished AI step of an input) and `speech_audio` (one row per synthesised
// speech part). Both go with their job row. Database thread only.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_content {

// Start-up step: creates both tables where missing; the database's error text.
[[nodiscard]] Result<void> ensure_content_tables(sqlite::Connection& connection);

}  // namespace vurn::storage::db_content

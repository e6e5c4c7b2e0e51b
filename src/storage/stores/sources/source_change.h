#pragma once
// Row steps that every write of a configured source shares: reading the
// stored version, and stopping the work a disabled source still has waiting.
// Inside the caller's job and transaction on the database thread.

#include "domain/error.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vurn::storage::db_sources {

// The stored source, none without a row; a row that does not parse fails.
[[nodiscard]] Result<std::optional<domain::model::Source>> find_source(sqlite::Connection& connection,
                                                                       std::string_view id);

// For a disabled source (on every save, not only on the change): its
// unfinished briefings are reset and its accepted dispatches cancelled.
[[nodiscard]] Result<void> stop_disabled_source_work(sqlite::Connection& connection,
                                                     const domain::model::Source& source, std::int64_t now_ms);

}  // namespace vurn::storage::db_sources

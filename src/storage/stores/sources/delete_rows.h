#pragma once
// Removing one source from the database with everything that would go on
// acting for it: its mail set-up draft, reminder plans, accepted automation
// dispatches, its row, its unfinished jobs (cancelled, reason "来源已删除")
// and the unfinished briefings over them. Events, receipts and finished jobs
// stay as history. Runs inside the caller's transaction; on an error the
// caller rolls back, so a deletion is never half committed.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <cstdint>
#include <string_view>

namespace vurn::storage::db_sources {

inline constexpr const char* kSourceDeletedReason = "来源已删除";

// An id without a row is no error.
[[nodiscard]] Result<void> delete_source_rows(sqlite::Connection& connection, std::string_view source_id,
                                              std::int64_t now_ms);

}  // namespace vurn::storage::db_sources

#pragma once
// The hooks that keep briefings in step with their originals and sources
// (the membership reads and the reset are in members.h). Row operations
// inside the caller's job and transaction on the database thread: they never
// begin or end a transaction, and their error rolls the caller back.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <cstdint>
#include <string_view>

namespace vurn::storage::db_briefings {

inline constexpr const char* kOriginalChangedReason = "原消息已改变，简报需要重新整理";
inline constexpr const char* kSourceChangedReason = "来源已改变，简报需要重新整理";

// Run right after `job` was saved: a cancelled, skipped or expired briefing
// takes its originals along; a changed original resets its briefing.
[[nodiscard]] Result<void> invalidate_briefings_of_original(sqlite::Connection& connection,
                                                            const domain::model::Job& job, std::int64_t now_ms);

// Resets every unfinished briefing that covers a job of the source.
[[nodiscard]] Result<void> invalidate_briefings_of_source(sqlite::Connection& connection, std::string_view source_id,
                                                          std::int64_t now_ms);

}  // namespace vurn::storage::db_briefings

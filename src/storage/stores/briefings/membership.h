#pragma once
// Briefing membership: which originals a briefing covers, taking a briefing
// apart when it can no longer be trusted, and the hooks that keep briefings
// in step with their originals and sources. Row operations inside the
// caller's job and transaction on the database thread: they never begin or
// end a transaction, and their error rolls the caller back.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vurn::storage::db_briefings {

inline constexpr const char* kOriginalChangedReason = "原消息已改变，简报需要重新整理";
inline constexpr const char* kSourceChangedReason = "来源已改变，简报需要重新整理";
inline constexpr const char* kBriefingAgainReason = "等待重新整理简报";

// The originals of a briefing in member order (rows of missing jobs drop out).
Result<std::vector<domain::model::Job>> briefing_member_jobs(sqlite::Connection& connection,
                                                              std::string_view briefing_job_id);

// Whether the briefing was built for a return-timeline episode.
Result<bool> is_timeline_briefing(sqlite::Connection& connection, std::string_view briefing_job_id);

// Cancels an unfinished briefing with `reason`, hands its waiting originals
// back to the summary queue (or lets them expire), removes its membership and
// marks the backlog pending. A finished briefing is left alone.
Result<void> reset_briefing(sqlite::Connection& connection, std::string_view briefing_job_id,
                            std::string_view reason, std::int64_t now_ms);

// Run right after `job` was saved: a cancelled, skipped or expired briefing
// takes its originals along; a changed original resets its briefing.
Result<void> invalidate_briefings_of_original(sqlite::Connection& connection, const domain::model::Job& job,
                                              std::int64_t now_ms);

// Resets every unfinished briefing that covers a job of the source.
Result<void> invalidate_briefings_of_source(sqlite::Connection& connection, std::string_view source_id,
                                            std::int64_t now_ms);

}  // namespace vurn::storage::db_briefings

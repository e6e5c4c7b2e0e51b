#pragma once
// Re-checking a briefing against its originals before it is spoken or
// completed; a briefing that no longer matches is reset so that it is
// composed again. On the database thread, inside the caller's transaction.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/timeline/briefing_store.h"

namespace vurn::storage::db_briefings {

inline constexpr const char* kBriefingStaleReason = "简报中的消息已过期或发生改变，等待重新整理";

// True: not a briefing, or still current. False: finished or handled
// (unchanged), or stale and just reset.
[[nodiscard]] Result<bool> validate_briefing_members(sqlite::Connection& connection, std::string_view briefing_id);
// As validate_briefing_members, with `now_ms` as the current time.
[[nodiscard]] Result<bool> validate_briefing_members_at(sqlite::Connection& connection, std::string_view briefing_id,
                                                        std::int64_t now_ms);

// The answer of validate_briefing_members_at and until when it holds while
// no row changes: the earliest expiry of a member after `now_ms` (none: only
// a row change can change it).
struct BriefingCheck {
  bool current = false;
  std::optional<std::int64_t> until_ms;
};
[[nodiscard]] Result<BriefingCheck> check_briefing_members_at(sqlite::Connection& connection,
                                                              std::string_view briefing_id, std::int64_t now_ms);
// The same for a job read in the caller's transaction with its members in order (`originals`) and whether
// it is a return timeline; with `sources`, the members' source rows are read through it.
[[nodiscard]] Result<BriefingCheck> check_read_briefing_at(sqlite::Connection& connection,
                                                           const domain::model::Job& briefing,
                                                           const std::vector<domain::model::Job>& originals,
                                                           bool timeline, std::int64_t now_ms,
                                                           SourceRows* sources = nullptr);

}  // namespace vurn::storage::db_briefings

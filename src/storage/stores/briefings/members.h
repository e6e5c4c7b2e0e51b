#pragma once
// The originals of a briefing job and the checks on them that briefing
// validation needs. Plain functions on the database thread's connection,
// joining the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/timeline/briefing_store.h"

namespace vurn::storage::db_briefings {

inline constexpr const char* kBriefingResetWaitReason = "等待重新整理简报";

// The briefing's originals in member order.
[[nodiscard]] Result<std::vector<domain::model::Job>> briefing_member_jobs(sqlite::Connection& connection,
                                                                           std::string_view briefing_id);

// The meta key of the build of return briefings' own record while it goes
// on: its episode, its mode once decided, how many briefings it made, and
// the briefing whose members it is marking with the ordinal it reached.
inline constexpr const char* kBacklogBuildKey = "backlog_build";

// Whether the build under way is still marking the members of an ordinary
// briefing as joined (its record names the briefing), read only when one of
// `originals`, its members as the caller read them, is not marked yet:
// until then such a member waits with the status it had in the backlog.
[[nodiscard]] Result<bool> members_being_marked(sqlite::Connection& connection, std::string_view briefing_id,
                                                const std::vector<domain::model::Job>& originals, bool timeline);
// Whether an ordinary member not marked yet still waits as it did in the
// backlog; one handled or ended meanwhile keeps what became of it.
[[nodiscard]] bool waits_to_be_marked(const domain::model::Job& member);

// Whether the briefing's members belong to a return-timeline episode.
[[nodiscard]] Result<bool> is_timeline_briefing(sqlite::Connection& connection, std::string_view briefing_id);

// Releases the originals of an unfinished briefing (back to waiting for a
// summary, or expired), removes its members, cancels it with `reason` and
// marks the backlog pending. A finished briefing is left alone.
[[nodiscard]] Result<void> reset_briefing(sqlite::Connection& connection, std::string_view briefing_id,
                                          std::string_view reason, std::int64_t now_ms);

// Whether a job may still stand in a return-timeline briefing at `now_ms`.
// With `sources`, its source row is read through it.
[[nodiscard]] Result<bool> timeline_member_eligible(sqlite::Connection& connection, const domain::model::Job& job,
                                                    std::int64_t now_ms, SourceRows* sources = nullptr);

// The spoken text of a timeline briefing over `originals` in `language`; none
// when one of them cannot be told faithfully (see timeline_briefing_text).
[[nodiscard]] Result<std::optional<std::string>> timeline_text(sqlite::Connection& connection,
                                                               const std::vector<domain::model::Job>& originals,
                                                               std::string_view language);

// Whether a timeline briefing's text is still what its originals give.
[[nodiscard]] Result<bool> timeline_briefing_text_current(sqlite::Connection& connection,
                                                          const domain::model::Job& briefing);
// The same over `originals`, the briefing's members as the caller just read
// them (briefing_member_jobs of the briefing's original), read once.
[[nodiscard]] Result<bool> timeline_briefing_text_current(sqlite::Connection& connection,
                                                          const domain::model::Job& briefing,
                                                          const std::vector<domain::model::Job>& originals);

}  // namespace vurn::storage::db_briefings

#pragma once
// The return briefing of a backlog episode: the event jobs that piled up
// while delivery was blocked become briefing jobs of at most 50 messages (or
// 50 jobs in timeline order), and the backlog marker is cleared. Timeline
// order is chosen when at least two jobs may join a return timeline and one of
// them is worth telling in its place (a notification, a job already
// summarised, or one whose summary was tried).

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_briefings {

inline constexpr std::size_t kMaxBriefingWeight = 50;
inline constexpr const char* kBriefingWaitReason = "等待整理积累的消息";
inline constexpr const char* kBriefingMemberReason = "已纳入返回简报";
inline constexpr const char* kBadBatchSizeText = "原消息批次大小无效，无法生成简报；原文已保留";

// Whether the jobs are told as a return timeline.
[[nodiscard]] Result<bool> wants_timeline_briefing(sqlite::Connection& connection,
                                                   const std::vector<domain::model::Job>& jobs, std::int64_t now_ms);
// The creation time of the job's earliest stored event; the job's own when
// none of its events is stored.
[[nodiscard]] Result<std::int64_t> first_event_time(sqlite::Connection& connection, const domain::model::Job& job);

// In a transaction of its own. Without the marker (the exact text "true")
// nothing changes and the list is empty; otherwise the briefings made, in
// group order, and the marker is removed. Titles are written in `language`.
[[nodiscard]] Result<std::vector<domain::model::Job>> build_return_briefings(sqlite::Connection& connection,
                                                                             std::string_view language,
                                                                             std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Job>>> build_backlog_briefing(
    const Database& db);

}  // namespace vurn::storage::db_briefings

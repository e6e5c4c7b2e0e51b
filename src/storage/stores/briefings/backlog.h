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

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

// A build of the return briefings done in steps, each of which leaves the
// rows as a whole build would have left them part way: the briefings made so
// far, complete with their members (a briefing's members are linked with it
// at once and their own rows marked as joined a member a unit: an ordinary
// member then takes the member status, a timeline one keeps its own; until
// marked, an ordinary member counts as joined while the record names its
// briefing); the backlog still marked; a record of the build in the meta
// table, by which a build cut short is taken up again.
// Each job is read again, as it is then, when it is walked, so that what
// changes between steps is honoured; a job that joins the backlog meanwhile
// waits for the next build.
struct BacklogBuild {
  struct Planned {
    std::string id;
    std::int64_t first_event_at = 0;
  };
  std::string language;  // of the titles
  std::int64_t now_ms = 0;
  bool regrouped = false;  // the notification jobs regrouped, the build recorded
  bool begun = false;      // the backlog listed
  bool ordered = false;  // every listed job read, the mode chosen
  bool done = false;
  std::string episode;
  std::optional<bool> timeline;
  std::vector<std::string> listed;  // the backlog's ids when the build began
  std::size_t read = 0;
  std::size_t counted = 0;  // jobs that may join a return timeline
  bool noteworthy = false;
  std::vector<Planned> planned;  // in walking order once ordered
  std::size_t next = 0;
  // The group being filled; `stale` once a step ended with it open, so that
  // its members are read again before it is saved.
  struct Group {
    std::vector<domain::model::Job> members;
    std::size_t weight = 0;
    bool stale = false;
  };
  Group open;
  // The briefing saved last, its members linked, whose members'
  // own rows are still to be marked as joined, in member order from
  // `next`; `stale` once a step ended with some left, so that each is
  // read again (and passed over once unlinked) before it is marked.
  struct Joining {
    std::string briefing_id;
    std::vector<domain::model::Job> members;
    std::vector<std::int64_t> ordinals;  // each member's in the briefing
    std::size_t next = 0;
    bool stale = false;
  };
  Joining joining;
  std::size_t groups = 0;  // the briefings made, by this build and those it took up
  std::vector<domain::model::Job> briefings;
  // How long a walk step goes on at most, whether or not another job waits.
  std::chrono::steady_clock::duration walk_step_time = std::chrono::milliseconds(4);
};

// One step of `build` on the caller's transaction, true once it is done. A
// step without `whole` does a bounded part, ending early once another job
// waits for the connection (or, walking, after `walk_step_time`); with it,
// the rest of the build.
[[nodiscard]] Result<bool> build_return_briefings_step(sqlite::Connection& connection, BacklogBuild& build,
                                                       bool whole);
// The whole build in a transaction of its own. Without the marker (the exact
// text "true") nothing changes and the list is empty; otherwise the briefings
// made, in group order, and the marker is removed unless the backlog was
// marked again during the build. Titles are written in `language`.
[[nodiscard]] Result<std::vector<domain::model::Job>> build_return_briefings(sqlite::Connection& connection,
                                                                             std::string_view language,
                                                                             std::int64_t now_ms);
// The build in steps, one database job each.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Job>>> build_backlog_briefing(
    const Database& db);
// Goes on with `build` (a new one when it is null) in steps, one database
// job each, for about `slice`: true once the build is done. `build` is kept
// while the build goes on and reset once it is done or a step failed (the
// next takes the build up from its record). A build of a few jobs ends
// within one call, however long its steps took.
[[nodiscard]] boost::asio::awaitable<Result<bool>> continue_backlog_briefing(const Database& db,
                                                                            std::shared_ptr<BacklogBuild>& build,
                                                                            std::chrono::milliseconds slice);

}  // namespace vurn::storage::db_briefings

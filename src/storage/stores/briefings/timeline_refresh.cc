/*
 * Takes failed originals out of a return-timeline briefing that still waits for its summary, then
 * rebuilds the briefing's event list, text and title from those that remain. Membership rows and
 * the saved job change in one transaction, so the two cannot disagree. The awaitable wrapper
 * supplies the current time.
 */
#include "storage/stores/briefings/timeline_refresh.h"

#include "domain/ui_language/ui_text.h"
#include "platform/wall_clock.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/members.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"

#include <utility>

namespace vurn::storage::db_briefings {

using domain::model::Job;

// `job_id` names the briefing, not the member to remove; which members leave is decided by their
// status. The early returns come before any write, so they need no commit.
Result<TimelineRefresh> remove_briefing_member(sqlite::Connection& connection, std::string_view job_id,
                                               std::string_view language, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto timeline = is_timeline_briefing(connection, job_id);
  if (!timeline) return std::unexpected(timeline.error());
  if (!*timeline) return TimelineRefresh::kNotTimeline;
  auto briefing = db_jobs::load_job(connection, job_id);
  if (!briefing) return std::unexpected(briefing.error());
  if (briefing->status != "pending_summary" || briefing->handled) return TimelineRefresh::kUnchanged;
  auto originals = briefing_member_jobs(connection, job_id);
  if (!originals) return std::unexpected(originals.error());

  std::vector<std::string> event_ids;
  bool dropped = false;
  for (const Job& original : *originals) {
    // With a failed original holding e1 and another holding e2 and e3, the first loses its
    // membership row and the briefing keeps e2 and e3.
    if (original.status == "failed") {
      auto removed = connection.execute(
          "DELETE FROM briefing_members WHERE briefing_job_id=?1 AND original_job_id=?2", job_id, original.id);
      if (!removed) return std::unexpected(removed.error());
      dropped = true;
      continue;
    }
    event_ids.insert(event_ids.end(), original.event_ids.begin(), original.event_ids.end());
  }
  if (!dropped) return TimelineRefresh::kUnchanged;
  briefing->event_ids = std::move(event_ids);
  // Runs once the new event ids are in place, since it is given the briefing as it will be saved.
  if (auto rebuilt = db_jobs::notification_job_text(connection, *briefing); !rebuilt) {
    return std::unexpected(rebuilt.error());
  }
  // Counts events, not originals: one remaining original with two events gives a title with 2.
  const std::string count = std::to_string(briefing->event_ids.size());
  briefing->title = domain::ui_language::ui_text(language, "返回简报 · {0} 条消息", {count});
  briefing->updated_at = now_ms;
  if (auto saved = db_jobs::save_job_at(connection, *briefing, now_ms); !saved) return std::unexpected(saved.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return TimelineRefresh::kChanged;
}

boost::asio::awaitable<Result<TimelineRefresh>> refresh_timeline_briefing(const Database& db, std::string job_id,
                                                                          std::string output_language) {
  // The time is read when the closure runs, not when the refresh was asked for.
  auto body = [job_id = std::move(job_id), language = std::move(output_language)](sqlite::Connection& connection) {
    return remove_briefing_member(connection, job_id, language, platform::unix_now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_briefings

/*
 * Carries the change of one saved row over to the briefings tied to it, in both directions. A
 * briefing that ended as cancelled, skipped or expired hands its status down to its originals,
 * while a changed original or source sends its unfinished briefing back through reset_briefing.
 * Ordinary and timeline briefings part ways at is_timeline_briefing, because their members wait in
 * different statuses.
 */
#include "storage/stores/briefings/membership.h"

#include "storage/stores/briefings/members.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/save_job.h"

#include <string>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using domain::model::is_final_status;

Result<void> save(sqlite::Connection& connection, Job& job, std::int64_t now_ms) {
  job.updated_at = now_ms;
  return db_jobs::save_job_at(connection, job, now_ms);
}

// A briefing's originals take its cancelled, skipped or expired status,
// those the build under way has still to mark as joined too.
Result<void> follow_briefing(sqlite::Connection& connection, const Job& briefing, std::int64_t now_ms) {
  const auto status = briefing.status.value();
  // A completed briefing leaves here too, so its originals keep the status they have.
  if (status != JobStatus::skipped && status != JobStatus::expired && status != JobStatus::cancelled) return {};
  auto timeline = is_timeline_briefing(connection, briefing.id);
  if (!timeline) return std::unexpected(timeline.error());
  auto originals = briefing_member_jobs(connection, briefing.id);
  if (!originals) return std::unexpected(originals.error());
  auto marking = members_being_marked(connection, briefing.id, *originals, *timeline);
  if (!marking) return std::unexpected(marking.error());
  for (Job& original : *originals) {
    // In an ordinary briefing only joined or still unmarked originals follow. Timeline members
    // keep their own status instead of briefing_member, so there each original that is not yet
    // final follows.
    const bool waiting = original.status == JobStatus::briefing_member || (*marking && waits_to_be_marked(original));
    if (!waiting && !(*timeline && !is_final_status(original.status))) continue;
    original.status = briefing.status;
    // The flag is only ever turned on: an original handled by itself stays handled under an
    // unhandled briefing.
    original.handled = original.handled || briefing.handled;
    original.wait_reason.reset();
    if (auto saved = save(connection, original, now_ms); !saved) return saved;
  }
  return {};
}

}  // namespace

Result<void> invalidate_briefings_of_original(sqlite::Connection& connection, const Job& job, std::int64_t now_ms) {
  if (job.kind == JobKind::briefing) return follow_briefing(connection, job, now_ms);
  // This is the status an ordinary member has once joined, so saving it must not reset the
  // briefing it has just joined.
  if (job.status == JobStatus::briefing_member && !job.handled) return {};
  auto briefing_id = connection.query_optional<std::string>(
      "SELECT briefing_job_id FROM briefing_members WHERE original_job_id=?1", job.id);
  if (!briefing_id) return std::unexpected(briefing_id.error());
  if (!*briefing_id) return {};
  auto timeline = is_timeline_briefing(connection, **briefing_id);
  if (!timeline) return std::unexpected(timeline.error());
  // A timeline member may move between these three statuses and stay in its briefing. For an
  // ordinary member the same statuses mean that it has left, and the briefing is reset.
  const bool still_fits =
      job.status == JobStatus::queued || job.status == JobStatus::failed || job.status == JobStatus::pending_summary;
  if (*timeline && still_fits && !job.handled && !job.deleted && !job.archived) return {};
  return reset_briefing(connection, **briefing_id, kOriginalChangedReason, now_ms);
}

Result<void> invalidate_briefings_of_source(sqlite::Connection& connection, std::string_view source_id,
                                            std::int64_t now_ms) {
  // Read whole before any reset writes.
  auto ids = sqlite::query_texts(
      connection,
      "SELECT DISTINCT bm.briefing_job_id FROM briefing_members bm JOIN jobs original ON "
      "original.id=bm.original_job_id JOIN jobs briefing ON briefing.id=bm.briefing_job_id WHERE "
      "original.source_id=?1 AND briefing.status NOT IN ('completed','cancelled','skipped','expired')",
      source_id);
  if (!ids) return std::unexpected(ids.error());
  // DISTINCT lists a briefing once even when several of its originals share the source, so it is
  // reset once.
  for (const std::string& id : *ids) {
    if (auto reset = reset_briefing(connection, id, kSourceChangedReason, now_ms); !reset) return reset;
  }
  return {};
}

}  // namespace vurn::storage::db_briefings

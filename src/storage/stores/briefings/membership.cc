#include "storage/stores/briefings/membership.h"

#include "storage/stores/jobs/job_rows.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"

#include <string>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
using domain::model::is_final_status;

Result<void> done(const Result<std::size_t>& ran) {
  if (!ran) return std::unexpected(ran.error());
  return {};
}

Result<void> save(sqlite::Connection& connection, Job& job, std::int64_t now_ms) {
  job.updated_at = now_ms;
  return db_jobs::save_job_at(connection, job, now_ms);
}

// A briefing's originals take its cancelled, skipped or expired status.
Result<void> follow_briefing(sqlite::Connection& connection, const Job& briefing, std::int64_t now_ms) {
  if (briefing.status != "skipped" && briefing.status != "expired" && briefing.status != "cancelled") return {};
  auto timeline = is_timeline_briefing(connection, briefing.id);
  if (!timeline) return std::unexpected(timeline.error());
  auto originals = briefing_member_jobs(connection, briefing.id);
  if (!originals) return std::unexpected(originals.error());
  for (Job& original : *originals) {
    const bool waiting = original.status == "briefing_member";
    if (!waiting && !(*timeline && !is_final_status(original.status))) continue;
    original.status = briefing.status;
    original.handled = original.handled || briefing.handled;
    original.wait_reason.reset();
    if (auto saved = save(connection, original, now_ms); !saved) return saved;
  }
  return {};
}

// Read whole before any reset writes.
Result<std::vector<std::string>> unfinished_briefings_of_source(sqlite::Connection& connection,
                                                               std::string_view source_id) {
  auto statement = connection.prepare(
      "SELECT DISTINCT bm.briefing_job_id FROM briefing_members bm JOIN jobs original ON "
      "original.id=bm.original_job_id JOIN jobs briefing ON briefing.id=bm.briefing_job_id WHERE "
      "original.source_id=?1 AND briefing.status NOT IN ('completed','cancelled','skipped','expired')");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(source_id); !bound) return std::unexpected(bound.error());
  std::vector<std::string> ids;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return ids;
    auto id = statement->get<std::string>(0);
    if (!id) return std::unexpected(id.error());
    ids.push_back(std::move(*id));
  }
}

}  // namespace

Result<std::vector<Job>> briefing_member_jobs(sqlite::Connection& connection, std::string_view briefing_job_id) {
  return db_jobs::query_job_rows(connection,
                                 "SELECT j.data FROM briefing_members bm JOIN jobs j ON j.id=bm.original_job_id "
                                 "WHERE bm.briefing_job_id=?1 ORDER BY bm.ordinal",
                                 briefing_job_id);
}

Result<bool> is_timeline_briefing(sqlite::Connection& connection, std::string_view briefing_job_id) {
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM briefing_members WHERE briefing_job_id=?1 AND episode_id LIKE 'timeline:%')",
      briefing_job_id);
}

Result<void> reset_briefing(sqlite::Connection& connection, std::string_view briefing_job_id,
                            std::string_view reason, std::int64_t now_ms) {
  auto briefing = db_jobs::load_job(connection, briefing_job_id);
  if (!briefing) return std::unexpected(briefing.error());
  if (is_final_status(briefing->status)) return {};
  auto originals = briefing_member_jobs(connection, briefing_job_id);
  if (!originals) return std::unexpected(originals.error());
  for (Job& original : *originals) {
    if (original.status != "briefing_member" || original.handled) continue;
    if (original.expires_at && now_ms >= *original.expires_at) {
      original.status = "expired";
      original.wait_reason.reset();
    } else {
      original.status = "pending_summary";
      original.text.clear();
      original.wait_reason = kBriefingAgainReason;
    }
    if (auto saved = save(connection, original, now_ms); !saved) return saved;
  }
  if (auto ok = done(connection.execute("DELETE FROM briefing_members WHERE briefing_job_id=?1", briefing_job_id));
      !ok) {
    return ok;
  }
  briefing->status = "cancelled";
  briefing->wait_reason = std::string(reason);
  if (auto saved = save(connection, *briefing, now_ms); !saved) return saved;
  return db::mark_backlog_pending(connection);
}

Result<void> invalidate_briefings_of_original(sqlite::Connection& connection, const Job& job, std::int64_t now_ms) {
  if (job.kind == "briefing") return follow_briefing(connection, job, now_ms);
  if (job.status == "briefing_member" && !job.handled) return {};
  auto briefing_id = connection.query_optional<std::string>(
      "SELECT briefing_job_id FROM briefing_members WHERE original_job_id=?1", job.id);
  if (!briefing_id) return std::unexpected(briefing_id.error());
  if (!*briefing_id) return {};
  auto timeline = is_timeline_briefing(connection, **briefing_id);
  if (!timeline) return std::unexpected(timeline.error());
  const bool still_fits = job.status == "queued" || job.status == "failed" || job.status == "pending_summary";
  if (*timeline && still_fits && !job.handled && !job.deleted && !job.archived) return {};
  return reset_briefing(connection, **briefing_id, kOriginalChangedReason, now_ms);
}

Result<void> invalidate_briefings_of_source(sqlite::Connection& connection, std::string_view source_id,
                                            std::int64_t now_ms) {
  auto ids = unfinished_briefings_of_source(connection, source_id);
  if (!ids) return std::unexpected(ids.error());
  for (const std::string& id : *ids) {
    if (auto reset = reset_briefing(connection, id, kSourceChangedReason, now_ms); !reset) return reset;
  }
  return {};
}

}  // namespace vurn::storage::db_briefings

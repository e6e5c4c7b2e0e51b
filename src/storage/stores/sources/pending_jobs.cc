#include "storage/stores/sources/pending_jobs.h"

#include "domain/json/record.h"
#include "domain/model/job.h"
#include "domain/notification_policy/notification_source.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/save_job.h"

#include <string>
#include <vector>

namespace vurn::storage::db_sources {

namespace json = domain::json;
using domain::model::Job;
using domain::model::JobStatus;
using domain::model::Source;

namespace {

// Rewrites every job the statement selects (read whole first): its cached
// speech is deleted and it is saved after `change`.
template <class Change>
Result<void> rewrite_jobs(sqlite::Connection& connection, std::string_view sql, const std::string& source_id,
                          std::int64_t now_ms, Change change) {
  auto rows = sqlite::query_texts(connection, sql, source_id);
  if (!rows) return std::unexpected(rows.error());
  for (const std::string& data : *rows) {
    auto job = json::from_text<Job>(data);
    if (!job) return std::unexpected(job.error());
    change(*job);
    job->speech = {};
    job->updated_at = now_ms;
    if (auto deleted = connection.execute("DELETE FROM speech_audio WHERE job_id=?1", job->id); !deleted) {
      return std::unexpected(deleted.error());
    }
    if (auto saved = db_jobs::save_job_at(connection, *job, now_ms); !saved) return saved;
  }
  return {};
}

}  // namespace

Result<void> refresh_pending_jobs_for_source(sqlite::Connection& connection, const std::optional<Source>& stored,
                                             const Source& next, std::int64_t now_ms) {
  if (next.kind != domain::model::SourceKind::notification || !stored ||
      !domain::notification_policy::notification_settings_changed(*stored, next)) {
    return {};
  }
  if (domain::notification_policy::notification_sender_only(next)) {
    auto cancelled = rewrite_jobs(
        connection,
        "SELECT data FROM jobs WHERE source_id<>?1 AND status NOT IN ('completed','cancelled','skipped','expired') "
        "AND NOT EXISTS(SELECT 1 FROM briefing_members bm WHERE bm.briefing_job_id=jobs.id AND bm.episode_id LIKE "
        "'timeline:%') AND EXISTS(SELECT 1 FROM job_event_links k JOIN events e ON e.id=k.event_id WHERE "
        "k.job_id=jobs.id AND e.source_id=?1)",
        next.id, now_ms, [](Job& job) {
          job.status = JobStatus::cancelled;
          job.wait_reason = kSenderOnlyCancelledReason;
        });
    if (!cancelled) return cancelled;
  }
  return rewrite_jobs(
      connection,
      "SELECT data FROM jobs WHERE source_id=?1 AND status NOT IN ('completed','cancelled','skipped','expired') AND "
      "COALESCE(json_extract(data,'$.handled'),0)=0 AND COALESCE(json_extract(data,'$.deleted'),0)=0 AND "
      "COALESCE(json_extract(data,'$.archived'),0)=0",
      next.id, now_ms, [](Job& job) {
        job.status = JobStatus::pending_summary;
        job.text.clear();
        job.summary_mode.reset();
        job.summary_retry = {};
        job.content = {};
        job.error.reset();
        job.wait_reason.reset();
      });
}

}  // namespace vurn::storage::db_sources

/*
 * Answers questions about a briefing's membership and undoes it. The rows of briefing_members are
 * the link: they give the originals in telling order, and their episode id tells a timeline
 * briefing from an ordinary one. An ordinary member gives up its own status while it belongs to a
 * briefing, a timeline member keeps it, and so resetting and marking treat the two differently.
 * Timeline text is put together by one function both when composing and when checking, so a stored
 * text can be compared with a fresh one.
 */
#include "storage/stores/briefings/members.h"

#include <algorithm>

#include "domain/json/record.h"
#include "domain/notification_policy/notification_sender.h"
#include "domain/notification_policy/notification_source.h"
#include "domain/notification_policy/timeline_briefing.h"
#include "platform/clock/local_time.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/timeline/briefing_store.h"

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
namespace policy = domain::notification_policy;

// Duplicates are kept, so comparing two sorted lists compares how often each id occurs as well.
std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::ranges::sort(ids);
  return ids;
}

}  // namespace

// A link whose job row is gone is left out by the join, while one job that cannot be read fails
// the whole list.
Result<std::vector<Job>> briefing_member_jobs(sqlite::Connection& connection, std::string_view briefing_id) {
  auto texts = sqlite::query_texts(connection,
                                   "SELECT j.data FROM briefing_members bm JOIN jobs j ON j.id=bm.original_job_id "
                                   "WHERE bm.briefing_job_id=?1 ORDER BY bm.ordinal",
                                   briefing_id);
  if (!texts) return std::unexpected(texts.error());
  std::vector<Job> jobs;
  for (const std::string& text : *texts) {
    auto job = domain::json::from_text<Job>(text);
    if (!job) return std::unexpected(job.error());
    jobs.push_back(*std::move(job));
  }
  return jobs;
}

Result<bool> members_being_marked(sqlite::Connection& connection, std::string_view briefing_id,
                                  const std::vector<Job>& originals, bool timeline) {
  // Timeline members keep their own status, so it shows nothing about marking. An empty list also
  // ends here with false, and the meta table is read only when some member is still unmarked.
  if (timeline || std::ranges::all_of(originals, [](const Job& original) {
        return original.status == JobStatus::briefing_member;
      })) {
    return false;
  }
  // The build record names a single briefing under `joining`, so unmarked members are accounted
  // for only in that one. Without a record or that field the answer is false.
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM meta WHERE key=?1 AND json_extract(value,'$.joining')=?2)", kBacklogBuildKey,
      briefing_id);
}

bool waits_to_be_marked(const Job& member) {
  return !member.handled && (member.status == JobStatus::pending_summary || member.status == JobStatus::queued ||
                             member.status == JobStatus::failed);
}

// One matching row is enough. A briefing with no member rows left answers false, whatever it was
// before.
Result<bool> is_timeline_briefing(sqlite::Connection& connection, std::string_view briefing_id) {
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM briefing_members WHERE briefing_job_id=?1 AND episode_id LIKE 'timeline:%')",
      briefing_id);
}

// Opens no transaction, so the caller's must cover the several writes for them to hold together.
Result<void> reset_briefing(sqlite::Connection& connection, std::string_view briefing_id, std::string_view reason,
                            std::int64_t now_ms) {
  auto briefing = db_jobs::load_job(connection, briefing_id);
  if (!briefing) return std::unexpected(briefing.error());
  if (domain::model::is_final_status(briefing->status)) return {};
  // Read before the links are deleted below, as the originals could not be found afterwards.
  auto originals = briefing_member_jobs(connection, briefing_id);
  if (!originals) return std::unexpected(originals.error());
  for (Job& original : *originals) {
    // Only marked members are given back. A timeline original, or an ordinary one not marked yet,
    // still has its own status and is merely unlinked.
    if (original.status != JobStatus::briefing_member || original.handled) continue;
    // The limit itself counts as expired: with `expires_at` 1000 and `now_ms` 1000 the original
    // expires instead of asking for a summary again.
    if (original.expires_at && *original.expires_at <= now_ms) {
      original.status = JobStatus::expired;
      original.wait_reason.reset();
    } else {
      original.status = JobStatus::pending_summary;
      original.text.clear();
      original.wait_reason = kBriefingResetWaitReason;
    }
    original.updated_at = now_ms;
    if (auto saved = db_jobs::save_job_at(connection, original, now_ms); !saved) return saved;
  }
  if (auto done = connection.execute("DELETE FROM briefing_members WHERE briefing_job_id=?1", briefing_id); !done) {
    return std::unexpected(done.error());
  }
  briefing->status = JobStatus::cancelled;
  briefing->wait_reason = std::string(reason);
  briefing->updated_at = now_ms;
  if (auto saved = db_jobs::save_job_at(connection, *briefing, now_ms); !saved) return saved;
  // The released originals belong to no briefing now; the marker lets a later build gather them
  // again.
  return db::mark_backlog_pending(connection);
}

Result<bool> timeline_member_eligible(sqlite::Connection& connection, const Job& job, std::int64_t now_ms,
                                      SourceRows* sources) {
  // The job's own fields are tested first, so that most refusals cost no query; the source and the
  // playback history follow.
  if (job.kind != JobKind::event || job.handled || job.archived || job.deleted) return false;
  if (job.status != JobStatus::queued && job.status != JobStatus::pending_summary) return false;
  if (job.expires_at && *job.expires_at <= now_ms) return false;
  if (job.speech.next != 0) return false;
  // Used when the caller shares no rows. It is declared out here so that it outlives `source`,
  // which refers to what the lookup returned.
  SourceRows own;
  auto row = (sources != nullptr ? *sources : own).get(connection, job.source_id);
  if (!row) return std::unexpected(row.error());
  const std::optional<domain::model::Source>& source = **row;
  if (!source || !source->enabled) return false;
  // With summaries turned off, only a sender-only source can join, because its line is written
  // without AI; prepare_original would ask for a summary for the others.
  if (!source->summary_enabled && !policy::notification_sender_only(*source)) return false;
  auto played = connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM playback_runs WHERE job_id=?1 AND completed_at IS NOT NULL)", job.id);
  if (!played) return std::unexpected(played.error());
  return !*played;
}

Result<std::optional<std::string>> timeline_text(sqlite::Connection& connection, const std::vector<Job>& originals,
                                                 std::string_view language) {
  SqliteTimelineStore store(connection);
  policy::TimelineServices services;
  services.local_time = platform::local_date_time;
  services.sender_only_notice = [](const domain::model::Source& source,
                                   const std::vector<domain::model::EventRecord>& events, std::size_t,
                                   std::string_view language) {
    return policy::sender_only_announcement(source, events, language);
  };
  return policy::timeline_briefing_text(store, originals, language, services);
}

Result<bool> timeline_briefing_text_current(sqlite::Connection& connection, const Job& briefing) {
  // A replay has no member rows under its own id, so the members are looked up under the briefing
  // it repeats.
  auto originals = briefing_member_jobs(connection, briefing.replay_of.value_or(briefing.id));
  if (!originals) return std::unexpected(originals.error());
  return timeline_briefing_text_current(connection, briefing, *originals);
}

Result<bool> timeline_briefing_text_current(sqlite::Connection& connection, const Job& briefing,
                                            const std::vector<Job>& originals) {
  if (originals.empty() || briefing.summary_mode != domain::model::SummaryMode::timeline) return false;
  std::vector<std::string> member_events;
  for (const Job& original : originals) {
    member_events.insert(member_events.end(), original.event_ids.begin(), original.event_ids.end());
  }
  // Order does not matter here: b, a matches a, b, but a, a does not match a. The comparison comes
  // before the costlier rendering of the text.
  if (sorted(std::move(member_events)) != sorted(briefing.event_ids)) return false;
  // Rendered in the briefing's own language, so a later change of the output language does not by
  // itself make the text outdated.
  auto text = timeline_text(connection, originals, briefing.output_language);
  if (!text) return std::unexpected(text.error());
  return *text && **text == briefing.text;
}

}  // namespace vurn::storage::db_briefings

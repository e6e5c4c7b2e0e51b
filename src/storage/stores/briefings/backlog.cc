#include "storage/stores/briefings/backlog.h"

#include "domain/json/record.h"
#include "domain/ui_language/ui_text.h"
#include "platform/protection/random_uuid.h"
#include "platform/ui_language.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/members.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/job_events.h"
#include "storage/stores/jobs/query_jobs.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/notifications/batches.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/timeline/briefing_store.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;

struct Group {
  std::vector<Job> members;
  std::size_t weight = 0;
};

// The source's answer for ordinary mode: enabled, summarising and not a
// notification source; none without a row.
Result<std::optional<bool>> source_summary_enabled(sqlite::Connection& connection, std::string_view source_id) {
  auto row = connection.query_optional<std::optional<std::int64_t>>(
      "SELECT (json_extract(data,'$.enabled') AND COALESCE(json_extract(data,'$.summary_enabled'),0) AND "
      "json_extract(data,'$.kind')<>'notification') FROM sources WHERE id=?1",
      source_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<bool>();
  return std::optional<bool>(row->value().value_or(0) != 0);
}

// Whether the job stays out of the briefing; an expired or oversized job is
// settled and saved on the way.
Result<bool> leave_out(sqlite::Connection& connection, Job& job, bool timeline, std::int64_t now_ms) {
  if (!timeline) {
    if (job.summary_retry.attempts != 0 || job.summary_retry.failure_kind) return true;
    auto inputs =
        connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM mail_summary_inputs WHERE job_id=?1)", job.id);
    if (!inputs) return std::unexpected(inputs.error());
    if (*inputs) return true;
  }
  auto shown = db_mail::apply_mail_visibility(connection, job, now_ms);
  if (!shown) return std::unexpected(shown.error());
  if (!*shown) return true;
  if (job.expires_at && *job.expires_at <= now_ms) {
    job.status = JobStatus::expired;
    job.wait_reason.reset();
    if (auto saved = db_jobs::save_job(connection, job); !saved) return std::unexpected(saved.error());
    return true;
  }
  auto enabled = source_summary_enabled(connection, job.source_id);
  if (!enabled) return std::unexpected(enabled.error());
  if (timeline) {
    auto candidate = timeline_member_eligible(connection, job, now_ms);
    if (!candidate) return std::unexpected(candidate.error());
    if (!*candidate) return true;
  } else if (!enabled->value_or(false)) {
    return true;
  }
  if (job.event_ids.empty() || job.event_ids.size() > kMaxBriefingWeight) {
    job.status = JobStatus::failed;
    job.error = kBadBatchSizeText;
    if (auto saved = db_jobs::save_job(connection, job); !saved) return std::unexpected(saved.error());
    return true;
  }
  return false;
}

Result<Job> save_briefing(sqlite::Connection& connection, Group& group, std::size_t index, bool timeline,
                          std::string_view episode, std::string_view language, std::int64_t now_ms) {
  auto id = platform::random_uuid_v4();
  if (!id) return fail(db::kRandomUnavailableText);
  Job briefing;
  briefing.id = std::move(*id);
  briefing.source_id = "local-ui";
  briefing.source_name = "VURN";
  briefing.kind = JobKind::briefing;
  briefing.status = JobStatus::pending_summary;
  briefing.wait_reason = kBriefingWaitReason;
  briefing.priority = domain::model::Priority::normal;
  briefing.sensitivity = "normal";
  std::size_t messages = 0;
  for (const Job& member : group.members) {
    messages += member.event_ids.size();
    if (member.priority == domain::model::Priority::urgent) briefing.priority = domain::model::Priority::urgent;
    if (!briefing.original_text.empty()) briefing.original_text += "\n\n";
    briefing.original_text += member.source_name + "：" + member.original_text;
    briefing.event_ids.insert(briefing.event_ids.end(), member.event_ids.begin(), member.event_ids.end());
  }
  briefing.title = domain::ui_language::ui_text(language, "返回简报 · {0} 条消息", {std::to_string(messages)});
  briefing.created_at = now_ms + static_cast<std::int64_t>(index);
  briefing.updated_at = briefing.ready_at = briefing.merge_until = now_ms;
  if (timeline) {
    briefing.created_at = group.members.front().created_at;
    briefing.summary_mode = domain::model::SummaryMode::timeline;
    if (auto text = db_jobs::notification_job_text(connection, briefing); !text) return std::unexpected(text.error());
  }
  if (auto saved = db_jobs::save_job(connection, briefing); !saved) return std::unexpected(saved.error());

  const std::string episode_id = timeline ? "timeline:" + std::string(episode) : std::string(episode);
  for (std::size_t ordinal = 0; ordinal < group.members.size(); ++ordinal) {
    Job& member = group.members[ordinal];
    auto inserted = connection.execute(
        "INSERT INTO briefing_members(briefing_job_id,original_job_id,episode_id,ordinal) VALUES(?1,?2,?3,?4)",
        briefing.id, member.id, episode_id, static_cast<std::int64_t>(ordinal));
    if (!inserted) return std::unexpected(inserted.error());
    if (timeline) {
      if (member.summary_retry.attempts == 0) member.ready_at = now_ms;
      member.merge_until = now_ms;
    } else {
      member.status = JobStatus::briefing_member;
    }
    member.wait_reason = kBriefingMemberReason;
    member.updated_at = now_ms;
    if (auto saved = db_jobs::save_job(connection, member); !saved) return std::unexpected(saved.error());
  }
  return briefing;
}

}  // namespace

Result<bool> wants_timeline_briefing(sqlite::Connection& connection, const std::vector<Job>& jobs,
                                     std::int64_t now_ms) {
  std::size_t counted = 0;
  bool noteworthy = false;
  for (const Job& job : jobs) {
    auto candidate = timeline_member_eligible(connection, job, now_ms);
    if (!candidate) return std::unexpected(candidate.error());
    if (!*candidate) continue;
    ++counted;
    auto source = load_source_row(connection, job.source_id);
    if (!source) return std::unexpected(source.error());
    if ((*source && (*source)->kind == domain::model::SourceKind::notification) || job.status == JobStatus::queued ||
        job.summary_retry.attempts != 0) {
      noteworthy = true;
    }
  }
  return counted >= 2 && noteworthy;
}

Result<std::int64_t> first_event_time(sqlite::Connection& connection, const Job& job) {
  auto events = db_jobs::load_job_events(connection, job);
  if (!events) return std::unexpected(events.error());
  return events->empty() ? job.created_at : events->front().created_at;
}

Result<std::vector<Job>> build_return_briefings(sqlite::Connection& connection, std::string_view language,
                                                std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto marker = db::read_meta(connection, db::kBacklogPendingKey);
  if (!marker) return std::unexpected(marker.error());
  if (*marker != std::optional<std::string>("true")) return std::vector<Job>{};
  // The notification messages waiting now stand as merged jobs.
  if (auto rebuilt = db_notifications::rebuild_all_notification_batches(connection, now_ms); !rebuilt) {
    return std::unexpected(rebuilt.error());
  }
  auto episode = connection.query_row<std::string>("SELECT value FROM meta WHERE key='backlog_episode'");
  if (!episode) return std::unexpected(episode.error());
  auto jobs = db_jobs::query_jobs(
      connection,
      "SELECT data FROM jobs WHERE status IN ('pending_summary','queued','failed') AND "
      "json_extract(data,'$.kind')='event' AND COALESCE(json_extract(data,'$.handled'),0)=0 AND NOT EXISTS(SELECT 1 "
      "FROM briefing_members bm WHERE bm.original_job_id=jobs.id) ORDER BY created_at,id");
  if (!jobs) return std::unexpected(jobs.error());
  auto timeline = wants_timeline_briefing(connection, *jobs, now_ms);
  if (!timeline) return std::unexpected(timeline.error());
  if (*timeline) {
    std::vector<std::pair<std::int64_t, Job>> timed;
    for (Job& job : *jobs) {
      auto first = first_event_time(connection, job);
      if (!first) return std::unexpected(first.error());
      timed.emplace_back(*first, std::move(job));
    }
    std::ranges::sort(timed, [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
    });
    jobs->clear();
    for (auto& [at, job] : timed) jobs->push_back(std::move(job));
  }

  std::vector<Group> groups;
  for (Job& job : *jobs) {
    auto out = leave_out(connection, job, *timeline, now_ms);
    if (!out) return std::unexpected(out.error());
    if (*out) continue;
    const std::size_t weight = *timeline ? 1 : job.event_ids.size();
    if (groups.empty() || groups.back().weight + weight > kMaxBriefingWeight) groups.emplace_back();
    groups.back().weight += weight;
    groups.back().members.push_back(std::move(job));
  }
  std::vector<Job> briefings;
  for (std::size_t index = 0; index < groups.size(); ++index) {
    auto briefing = save_briefing(connection, groups[index], index, *timeline, *episode, language, now_ms);
    if (!briefing) return std::unexpected(briefing.error());
    briefings.push_back(std::move(*briefing));
  }
  if (auto cleared = connection.execute("DELETE FROM meta WHERE key IN ('backlog_pending','backlog_episode')");
      !cleared) {
    return std::unexpected(cleared.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return briefings;
}

boost::asio::awaitable<Result<std::vector<Job>>> build_backlog_briefing(const Database& db) {
  const std::string language = platform::ui_language_is_chinese() ? "zh" : "en";
  auto body = [language](sqlite::Connection& connection) {
    return build_return_briefings(connection, language, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_briefings

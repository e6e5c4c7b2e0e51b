#include "storage/stores/briefings/backlog.h"

#include "domain/json/record.h"
#include "domain/ui_language/ui_text.h"
#include "platform/protection/random_uuid.h"
#include "platform/ui_language.h"
#include "storage/database/database.h"
#include "storage/database/query_json_rows.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/members.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/job_events.h"
#include "storage/stores/jobs/query_jobs.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/jobs/summary_queue.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/notifications/batches.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/timeline/briefing_store.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;

using Group = BacklogBuild::Group;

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
  const Job stored = job;
  // Settling changes no searched text: the search rows stay.
  const auto settle = [&]() { return db_jobs::save_job_change(connection, stored, job, connection.clock().now_ms()); };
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
    if (auto saved = settle(); !saved) return std::unexpected(saved.error());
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
    if (auto saved = settle(); !saved) return std::unexpected(saved.error());
    return true;
  }
  return false;
}

// Marks the member's own row as joined to its briefing.
Result<void> mark_joined(sqlite::Connection& connection, Job& member, bool timeline, std::int64_t now_ms) {
  const Job stored = member;
  // A timeline member parked until the summary service serves again keeps
  // its time and its reason: made due, it would only be parked again.
  const bool parked = timeline && member.ready_at == db_jobs::kParkedReadyAt;
  if (timeline) {
    if (member.summary_retry.attempts == 0 && !parked) member.ready_at = now_ms;
    member.merge_until = now_ms;
  } else {
    member.status = JobStatus::briefing_member;
  }
  if (!parked) member.wait_reason = kBriefingMemberReason;
  member.updated_at = now_ms;
  // Joining changes none of the searched text: the search rows stay.
  return db_jobs::save_job_change(connection, stored, member, connection.clock().now_ms());
}

// Links the members to their briefing in order; each is marked later, a
// member a unit (mark_next_member).
Result<void> link_members(sqlite::Connection& connection, std::string_view briefing_id, const std::vector<Job>& members,
                          bool timeline, std::string_view episode) {
  const std::string episode_id = timeline ? "timeline:" + std::string(episode) : std::string(episode);
  for (std::size_t ordinal = 0; ordinal < members.size(); ++ordinal) {
    auto inserted = connection.execute(
        "INSERT INTO briefing_members(briefing_job_id,original_job_id,episode_id,ordinal) VALUES(?1,?2,?3,?4)",
        briefing_id, members[ordinal].id, episode_id, static_cast<std::int64_t>(ordinal));
    if (!inserted) return std::unexpected(inserted.error());
  }
  return {};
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
  // A new id: no search rows to replace.
  if (auto saved = db_jobs::save_new_job(connection, briefing); !saved) return std::unexpected(saved.error());
  if (auto linked = link_members(connection, briefing.id, group.members, timeline, episode); !linked) {
    return std::unexpected(linked.error());
  }
  return briefing;
}

}  // namespace

namespace {

// A job of the backlog: "pending_summary", "queued" or "failed", an event job
// not handled and not yet a briefing's member.
constexpr const char* kBacklogWhere =
    "status IN ('pending_summary','queued','failed') AND json_extract(data,'$.kind')='event' AND "
    "COALESCE(json_extract(data,'$.handled'),0)=0 AND NOT EXISTS(SELECT 1 FROM briefing_members bm WHERE "
    "bm.original_job_id=jobs.id)";
// What a step reads (listed jobs) or walks (backlog jobs walked, groups
// saved, members marked) at most; a step also ends after any of these once
// another job waits.
constexpr std::size_t kReadStep = 256;
constexpr std::size_t kWalkStep = 128;

// The job as it is now, while it is still one of the backlog.
Result<std::optional<Job>> load_backlog_job(sqlite::Connection& connection, std::string_view id) {
  auto text = connection.query_optional<std::string>(
      std::string("SELECT data FROM jobs WHERE id=?1 AND ") + kBacklogWhere, id);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<Job>();
  auto job = domain::json::from_text<Job>(**text);
  if (!job) return std::unexpected(job.error());
  return std::optional<Job>(std::move(*job));
}

// Counts the job for the choice of the timeline mode.
Result<void> tally_timeline(sqlite::Connection& connection, const Job& job, std::int64_t now_ms, std::size_t& counted,
                            bool& noteworthy) {
  auto candidate = timeline_member_eligible(connection, job, now_ms);
  if (!candidate) return std::unexpected(candidate.error());
  if (!*candidate) return {};
  ++counted;
  auto source = load_source_row(connection, job.source_id);
  if (!source) return std::unexpected(source.error());
  if ((*source && (*source)->kind == domain::model::SourceKind::notification) || job.status == JobStatus::queued ||
      job.summary_retry.attempts != 0) {
    noteworthy = true;
  }
  return {};
}

// `timed_out`: the step has gone on for its time, whether or not another
// job waits.
bool step_may_end(sqlite::Connection& connection, bool whole, std::size_t done, std::size_t limit,
                  bool timed_out = false) {
  return !whole && done > 0 && (done >= limit || timed_out || connection.others_waiting());
}

// Takes up the marking of a briefing's members that the recorded build left
// part way: the members still linked from the ordinal it had reached.
Result<void> resume_joining(sqlite::Connection& connection, BacklogBuild& build, std::string briefing_id,
                            std::int64_t ordinal) {
  const std::string from =
      " FROM briefing_members bm JOIN jobs j ON j.id=bm.original_job_id WHERE bm.briefing_job_id=?1 AND "
      "bm.ordinal>=?2 ORDER BY bm.ordinal";
  auto members = query_json_rows(
      connection, "SELECT j.data" + from, [](std::string_view text) { return domain::json::from_text<Job>(text); },
      briefing_id, ordinal);
  if (!members) return std::unexpected(members.error());
  auto ordinals = sqlite::query_texts(connection, "SELECT CAST(bm.ordinal AS TEXT)" + from, briefing_id, ordinal);
  if (!ordinals) return std::unexpected(ordinals.error());
  // Read in a step before the walk goes on: read again when marked.
  BacklogBuild::Joining joining{std::move(briefing_id), std::move(*members), {}, 0, true};
  for (const std::string& at : *ordinals) joining.ordinals.push_back(std::stoll(at));
  if (!joining.members.empty()) build.joining = std::move(joining);
  return {};
}

// Takes up the build recorded by an earlier step, or begins one when the
// backlog is marked: regroups the notification jobs and moves the episode
// into the build's record (a marking meanwhile then starts a new episode).
// Without either the build is done, nothing changed.
Result<void> begin_build(sqlite::Connection& connection, BacklogBuild& build) {
  using Stored = std::tuple<std::string, std::optional<std::int64_t>, std::int64_t, std::optional<std::string>,
                             std::optional<std::int64_t>>;
  auto stored = connection.query_optional<Stored>(
      "SELECT json_extract(value,'$.episode'),json_extract(value,'$.timeline'),json_extract(value,'$.groups'),"
      "json_extract(value,'$.joining'),json_extract(value,'$.joined') FROM meta WHERE key=?1",
      kBacklogBuildKey);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    auto& [episode, timeline, groups, joining, joined] = **stored;
    build.episode = episode;
    if (timeline) build.timeline = *timeline != 0;
    build.groups = static_cast<std::size_t>(std::max<std::int64_t>(groups, 0));
    if (joining) return resume_joining(connection, build, *joining, joined.value_or(0));
  } else {
    auto marker = db::read_meta(connection, db::kBacklogPendingKey);
    if (!marker) return std::unexpected(marker.error());
    if (*marker != std::optional<std::string>("true")) {
      build.done = true;
      return {};
    }
    // The notification messages waiting now stand as merged jobs.
    if (auto rebuilt = db_notifications::rebuild_all_notification_batches(connection, build.now_ms); !rebuilt) {
      return std::unexpected(rebuilt.error());
    }
    auto episode = connection.query_row<std::string>("SELECT value FROM meta WHERE key='backlog_episode'");
    if (!episode) return std::unexpected(episode.error());
    build.episode = std::move(*episode);
    auto recorded = connection.execute(
        "INSERT OR REPLACE INTO meta(key,value) VALUES(?1,json_object('episode',?2,'timeline',NULL,'groups',0))",
        kBacklogBuildKey, build.episode);
    if (!recorded) return std::unexpected(recorded.error());
    if (auto moved = connection.execute("DELETE FROM meta WHERE key='backlog_episode'"); !moved) {
      return std::unexpected(moved.error());
    }
    build.regrouped = true;
  }
  return {};
}

// Lists the jobs that may be the backlog's, in its order, from the status
// index and the rows' leading columns; each is read whole in a later step.
// A job marked in_briefing is a briefing's member, never the backlog's: the
// members of earlier timeline briefings, which keep their waiting status,
// are not read again by every later build. A member not yet marked is read,
// and left out then.
Result<void> list_backlog(sqlite::Connection& connection, BacklogBuild& build) {
  auto listed = sqlite::query_texts(connection,
                                    "SELECT id FROM jobs WHERE status IN ('pending_summary','queued','failed') AND "
                                    "in_briefing=0 ORDER BY created_at,id");
  if (!listed) return std::unexpected(listed.error());
  build.listed = std::move(*listed);
  build.begun = true;
  return {};
}

// Whether the build's record is still there: another build may have ended
// it, or the history was cleared.
Result<bool> build_recorded(sqlite::Connection& connection, const BacklogBuild& build) {
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM meta WHERE key=?1 AND json_extract(value,'$.episode')=?2)", kBacklogBuildKey,
      build.episode);
}

// Reads the next listed jobs: what the mode is chosen by and, in timeline
// mode, their first event times; then chooses the mode and the order.
Result<void> read_step(sqlite::Connection& connection, BacklogBuild& build, bool whole) {
  for (std::size_t done = 0; build.read < build.listed.size() && !step_may_end(connection, whole, done, kReadStep);
       ++done) {
    const std::string& id = build.listed[build.read++];
    auto job = load_backlog_job(connection, id);
    if (!job) return std::unexpected(job.error());
    if (!*job) continue;
    if (!build.timeline) {
      if (auto tallied = tally_timeline(connection, **job, build.now_ms, build.counted, build.noteworthy); !tallied) {
        return tallied;
      }
    }
    std::int64_t first = 0;
    if (build.timeline.value_or(true)) {
      auto at = first_event_time(connection, **job);
      if (!at) return std::unexpected(at.error());
      first = *at;
    }
    build.planned.push_back({id, first});
  }
  if (build.read < build.listed.size()) return {};
  if (!build.timeline) build.timeline = build.counted >= 2 && build.noteworthy;
  if (*build.timeline) {
    std::ranges::sort(build.planned, [](const auto& a, const auto& b) {
      return a.first_event_at != b.first_event_at ? a.first_event_at < b.first_event_at : a.id < b.id;
    });
  }
  build.ordered = true;
  return {};
}

// The job of the backlog as it is now, when it joins a briefing; none when
// it stays out (an expired or oversized job is settled on the way).
Result<std::optional<Job>> joining_job(sqlite::Connection& connection, const BacklogBuild& build,
                                       std::string_view id) {
  auto job = load_backlog_job(connection, id);
  if (!job || !*job) return job;
  auto out = leave_out(connection, **job, *build.timeline, build.now_ms);
  if (!out) return std::unexpected(out.error());
  if (*out) return std::optional<Job>();
  return job;
}

// Saves the group as a briefing. A group left open between steps is read
// again first: a member that left the backlog meanwhile leaves it.
Result<void> close_group(sqlite::Connection& connection, BacklogBuild& build, Group& group) {
  if (group.stale) {
    std::vector<Job> members;
    for (const Job& member : group.members) {
      auto job = joining_job(connection, build, member.id);
      if (!job) return std::unexpected(job.error());
      if (*job) members.push_back(std::move(**job));
    }
    group.members = std::move(members);
  }
  if (!group.members.empty()) {
    auto briefing = save_briefing(connection, group, build.groups, *build.timeline, build.episode, build.language,
                                  build.now_ms);
    if (!briefing) return std::unexpected(briefing.error());
    build.joining = BacklogBuild::Joining{briefing->id, std::move(group.members), {}, 0, false};
    for (std::size_t i = 0; i < build.joining.members.size(); ++i) {
      build.joining.ordinals.push_back(static_cast<std::int64_t>(i));
    }
    build.briefings.push_back(std::move(*briefing));
    ++build.groups;
  }
  group = Group{};
  return {};
}

// The build is done: its record goes, and the marker with it unless the
// backlog was marked again meanwhile (a new episode was recorded).
Result<void> finish_build(sqlite::Connection& connection, BacklogBuild& build) {
  if (auto cleared = connection.execute("DELETE FROM meta WHERE key=?1", kBacklogBuildKey); !cleared) {
    return std::unexpected(cleared.error());
  }
  auto unmarked = connection.execute(
      "DELETE FROM meta WHERE key='backlog_pending' AND NOT EXISTS(SELECT 1 FROM meta WHERE key='backlog_episode')");
  if (!unmarked) return std::unexpected(unmarked.error());
  build.done = true;
  return {};
}

// Adds the job to the open group, closing it first when the job does not
// fit; true when it joined.
Result<bool> join_group(sqlite::Connection& connection, BacklogBuild& build, Group& group, Job& job) {
  const std::size_t weight = *build.timeline ? 1 : job.event_ids.size();
  if (!group.members.empty() && group.weight + weight > kMaxBriefingWeight) {
    if (auto closed = close_group(connection, build, group); !closed) return std::unexpected(closed.error());
    return false;
  }
  group.weight += weight;
  group.members.push_back(std::move(job));
  return true;
}

// The member of the briefing at `ordinal` as it is now; none once it left
// the briefing.
Result<std::optional<Job>> linked_member(sqlite::Connection& connection, std::string_view briefing_id,
                                         std::int64_t ordinal) {
  auto text = connection.query_optional<std::string>(
      "SELECT j.data FROM briefing_members bm JOIN jobs j ON j.id=bm.original_job_id WHERE bm.briefing_job_id=?1 "
      "AND bm.ordinal=?2",
      briefing_id, ordinal);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<Job>();
  auto job = domain::json::from_text<Job>(**text);
  if (!job) return std::unexpected(job.error());
  return std::optional<Job>(std::move(*job));
}

// Marks the next member of the briefing saved last as joined; one read again
// after a step ended is passed over once it left the briefing or, ordinary,
// once it no longer waits as it did.
Result<void> mark_next_member(sqlite::Connection& connection, BacklogBuild& build) {
  BacklogBuild::Joining& joining = build.joining;
  const std::size_t at = joining.next++;
  Job& member = joining.members[at];
  bool linked = true;
  if (joining.stale) {
    auto current = linked_member(connection, joining.briefing_id, joining.ordinals[at]);
    if (!current) return std::unexpected(current.error());
    linked = current->has_value() && (*build.timeline || waits_to_be_marked(**current));
    if (linked) member = std::move(**current);
  }
  if (linked) {
    if (auto marked = mark_joined(connection, member, *build.timeline, build.now_ms); !marked) return marked;
  }
  if (joining.next >= joining.members.size()) joining = BacklogBuild::Joining{};
  return {};
}

bool walk_left(const BacklogBuild& build) {
  return !build.joining.members.empty() || build.next < build.planned.size() || !build.open.members.empty();
}

// One unit of the walk: marks a member of the briefing saved last, saves the
// last group once every job was walked, or walks the next job.
Result<void> walk_unit(sqlite::Connection& connection, BacklogBuild& build) {
  if (!build.joining.members.empty()) return mark_next_member(connection, build);
  if (build.next >= build.planned.size()) return close_group(connection, build, build.open);
  auto job = joining_job(connection, build, build.planned[build.next].id);
  if (!job) return std::unexpected(job.error());
  if (*job) {
    auto joined = join_group(connection, build, build.open, **job);
    if (!joined) return std::unexpected(joined.error());
    // A job that closed the group opens the next: read again then.
    if (!*joined) return {};
  }
  ++build.next;
  return {};
}

// Walks the backlog in its order from where the last step ended, each job as
// it is now, and saves each group as it closes.
Result<void> walk_step(sqlite::Connection& connection, BacklogBuild& build, bool whole) {
  // A job sent during the step waits for the unit in hand and then for the
  // commit of all the step wrote: the step writes for a bounded time.
  const auto began = std::chrono::steady_clock::now();
  const auto timed_out = [&] { return std::chrono::steady_clock::now() - began >= build.walk_step_time; };
  for (std::size_t units = 0; walk_left(build) && !step_may_end(connection, whole, units, kWalkStep, timed_out());
       ++units) {
    if (auto unit = walk_unit(connection, build); !unit) return unit;
  }
  if (!walk_left(build)) return finish_build(connection, build);
  build.open.stale = !build.open.members.empty();
  build.joining.stale = !build.joining.members.empty();
  const bool joining = !build.joining.members.empty();
  auto recorded = connection.execute(
      "UPDATE meta SET value=json_set(value,'$.timeline',?2,'$.groups',?3,'$.joining',?4,'$.joined',?5) WHERE key=?1",
      kBacklogBuildKey, static_cast<std::int64_t>(*build.timeline), static_cast<std::int64_t>(build.groups),
      joining ? std::optional<std::string>(build.joining.briefing_id) : std::nullopt,
      joining ? build.joining.ordinals[build.joining.next] : 0);
  if (!recorded) return std::unexpected(recorded.error());
  return {};
}

}  // namespace

Result<bool> wants_timeline_briefing(sqlite::Connection& connection, const std::vector<Job>& jobs,
                                     std::int64_t now_ms) {
  std::size_t counted = 0;
  bool noteworthy = false;
  for (const Job& job : jobs) {
    if (auto tallied = tally_timeline(connection, job, now_ms, counted, noteworthy); !tallied) {
      return std::unexpected(tallied.error());
    }
  }
  return counted >= 2 && noteworthy;
}

Result<std::int64_t> first_event_time(sqlite::Connection& connection, const Job& job) {
  auto events = db_jobs::load_job_events(connection, job);
  if (!events) return std::unexpected(events.error());
  return events->empty() ? job.created_at : events->front().created_at;
}

Result<bool> build_return_briefings_step(sqlite::Connection& connection, BacklogBuild& build, bool whole) {
  if (build.done) return true;
  if (!build.begun) {
    const bool new_build = build.episode.empty();
    if (new_build) {
      if (auto begun = begin_build(connection, build); !begun) return std::unexpected(begun.error());
      if (build.done || (!whole && build.regrouped)) return build.done;
    }
    if (auto listed = list_backlog(connection, build); !listed) return std::unexpected(listed.error());
    if (!whole) return false;
  } else {
    auto recorded = build_recorded(connection, build);
    if (!recorded) return std::unexpected(recorded.error());
    if (!*recorded) {
      build.done = true;
      return true;
    }
  }
  if (!build.ordered) {
    if (auto read = read_step(connection, build, whole); !read) return std::unexpected(read.error());
    if (!build.ordered || !whole) return false;
  }
  if (auto walked = walk_step(connection, build, whole); !walked) return std::unexpected(walked.error());
  return build.done;
}

Result<std::vector<Job>> build_return_briefings(sqlite::Connection& connection, std::string_view language,
                                                std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  BacklogBuild build;
  build.language = std::string(language);
  build.now_ms = now_ms;
  auto done = build_return_briefings_step(connection, build, true);
  if (!done) return std::unexpected(done.error());
  if (!build.begun) return std::vector<Job>{};  // no marker: nothing changed
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return std::move(build.briefings);
}

namespace {

// A build's steps before a call may give way: as many as a build of a few
// jobs takes.
constexpr int kLeastSteps = 8;

std::shared_ptr<BacklogBuild> new_build(const Database& db) {
  auto build = std::make_shared<BacklogBuild>();
  build->language = platform::ui_language_is_chinese() ? "zh" : "en";
  build->now_ms = db.clock()->now_ms();
  return build;
}

// One step of the build in its own transaction, a database job.
boost::asio::awaitable<Result<bool>> build_step(const Database& db, std::shared_ptr<BacklogBuild> build) {
  auto body = [build = std::move(build)](sqlite::Connection& connection) -> Result<bool> {
    auto tx = sqlite::Transaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    auto done = build_return_briefings_step(connection, *build, false);
    if (!done) return done;
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return done;
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace

boost::asio::awaitable<Result<std::vector<Job>>> build_backlog_briefing(const Database& db) {
  // A step a job, each in its own transaction, so that the jobs sent
  // meanwhile wait for one step only; a build cut short is taken up again
  // by the next from its record.
  auto build = new_build(db);
  for (;;) {
    auto done = co_await build_step(db, build);
    if (!done) co_return std::unexpected(done.error());
    if (*done) co_return std::move(build->briefings);
  }
}

boost::asio::awaitable<Result<bool>> continue_backlog_briefing(const Database& db,
                                                               std::shared_ptr<BacklogBuild>& build,
                                                               std::chrono::milliseconds slice) {
  if (!build) build = new_build(db);
  const auto began = std::chrono::steady_clock::now();
  for (int steps = 0; steps < kLeastSteps || std::chrono::steady_clock::now() - began < slice; ++steps) {
    auto done = co_await build_step(db, build);
    if (!done || *done) {
      build.reset();
      co_return done;
    }
  }
  co_return false;
}

}  // namespace vurn::storage::db_briefings

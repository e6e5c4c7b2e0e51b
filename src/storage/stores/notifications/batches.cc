/*
 * Merges the waiting jobs of one notification source that share a sender. A rebuild reads the
 * candidates oldest first, works out each job's sender key, groups the jobs in memory by key,
 * priority and size, and only then writes the groups of two or more. The oldest job of a group
 * survives, takes over the others' events, receipts and playback runs, and returns to waiting for
 * a summary. The row functions open no transaction, so a caller must hold one for a merge to be
 * all or nothing.
 */
#include "storage/stores/notifications/batches.h"

#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/notification_policy/notification_sender.h"
#include "storage/database/database.h"
#include "storage/database/query_json_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/membership.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/job_events.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"

#include <algorithm>
#include <utility>

namespace vurn::storage::db_notifications {

namespace json = domain::json;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using domain::model::Source;

namespace {

// The events that may store a sender: their text holds the key, or an
// escaped backslash before a u, which may spell it inside conversation_id.
// The same condition, word for word, in the index and in the query, so that
// the planner reads only these events, through the index.
#define VURN_SENDER_EVENT "(instr(data,'notification_sender')>0 OR instr(data,'\\\\u')>0)"
// IF NOT EXISTS looks at the name alone: a database that already has the index keeps its old
// condition when the text above changes, and the query would then no longer match it. A changed
// condition needs a new name or a drop first.
constexpr const char* kSenderEventIndex =
    "CREATE INDEX IF NOT EXISTS events_notification_sender ON events(source_id) WHERE " VURN_SENDER_EVENT;

// The waiting jobs of the source that may join a batch, oldest first. Where
// titles name no sender, a job whose events store none cannot join: only the
// jobs of the source's events that may store one are read, which leaves out
// what cannot merge without reading it.
Result<std::vector<Job>> batch_candidates(sqlite::Connection& connection, const Source& source) {
  // Leaves out jobs that are in a briefing, have a completed playback, or whose baseline says
  // earlier playback is unknown. The order matters too: the first job of a group becomes the
  // survivor, and the id settles equal creation times so that the choice is repeatable.
  constexpr const char* kNotHeard =
      " AND NOT EXISTS(SELECT 1 FROM briefing_members WHERE original_job_id=jobs.id) AND NOT EXISTS(SELECT 1 FROM "
      "playback_runs WHERE job_id=jobs.id AND completed_at IS NOT NULL) AND NOT EXISTS(SELECT 1 FROM "
      "playback_baselines WHERE job_id=jobs.id AND earlier_unknown=1) ORDER BY created_at,id";
  const auto parse = [](std::string_view text) { return json::from_text<Job>(text); };
  if (domain::notification_policy::titles_name_senders(source)) {
    return query_json_rows(connection,
                           std::string("SELECT data FROM jobs WHERE source_id=?1 AND status IN "
                                       "('pending_summary','queued','failed')") +
                               kNotHeard,
                           parse, source.id);
  }
  // "+" keeps the planner off the status index: the few jobs of the listed
  // events are read by their id instead.
  return query_json_rows(connection,
                         std::string("SELECT data FROM jobs WHERE id IN (SELECT k.job_id FROM events JOIN "
                                     "job_event_links k ON k.event_id=events.id WHERE events.source_id=?1 AND "
                                     VURN_SENDER_EVENT
                                     ") AND +source_id=?1 AND +status IN "
                                     "('pending_summary','queued','failed')") +
                             kNotHeard,
                         parse, source.id);
}
#undef VURN_SENDER_EVENT

// The job's sender key when it may join a batch.
Result<std::optional<std::string>> joining_key(sqlite::Connection& connection, const Source& source, const Job& job,
                                               std::int64_t now_ms) {
  using None = std::optional<std::string>;
  // An empty key means "leave this job alone" and is no failure; errors are kept for reads that
  // fail.
  if (job.kind != JobKind::event || job.handled || job.deleted || job.archived) return None();
  // A job that expires exactly at now_ms already counts as expired.
  if (job.expires_at && *job.expires_at <= now_ms) return None();
  auto events = db_jobs::load_job_events(connection, job);
  if (!events) return std::unexpected(events.error());
  // Each listed event must be stored, or the sender of the whole job cannot be confirmed: three
  // ids with two rows found keep the job out.
  if (events->empty() || events->size() != job.event_ids.size()) return None();
  None key;
  for (const auto& event : *events) {
    if (event.source_id != source.id || event.handled) return None();
    auto sender = domain::notification_policy::notification_event_sender(source, event);
    if (!sender) return None();
    // One differing sender among the events keeps the whole job out, since a batch has a single
    // key.
    if (key && *key != *sender) return None();
    key = std::move(sender);
  }
  return key;
}

// Folds the group into its first job. The rows of each other job are moved before that job is
// deleted, and the survivor is saved last, once its events, text and state are settled. Needs a
// group with at least one job.
Result<void> merge_batch(sqlite::Connection& connection, const Source& source, NotificationBatch& batch,
                         std::int64_t now_ms) {
  // The front job is moved from here, so the loop starts at 1 and the group must not be used
  // afterwards.
  Job survivor = std::move(batch.jobs.front());
  for (std::size_t i = 1; i < batch.jobs.size(); ++i) {
    const Job& other = batch.jobs[i];
    // No expiry outlasts any expiry: 100 and 250 give 250, but 100 and none give none, and it then
    // stays none for the rest of the group.
    survivor.expires_at = survivor.expires_at && other.expires_at
                              ? std::optional<std::int64_t>(std::max(*survivor.expires_at, *other.expires_at))
                              : std::nullopt;
    survivor.event_ids.insert(survivor.event_ids.end(), other.event_ids.begin(), other.event_ids.end());
    if (auto moved = connection.execute("UPDATE receipts SET job_id=?1 WHERE job_id=?2", survivor.id, other.id);
        !moved) {
      return std::unexpected(moved.error());
    }
    // An executor_id equal to the absorbed job's id follows it to the survivor; other executors
    // keep theirs.
    if (auto moved = connection.execute(
            "UPDATE playback_runs SET job_id=?1,executor_id=CASE WHEN executor_id=?2 THEN ?1 ELSE executor_id END "
            "WHERE job_id=?2",
            survivor.id, other.id);
        !moved) {
      return std::unexpected(moved.error());
    }
    if (auto gone = connection.execute("DELETE FROM jobs WHERE id=?1", other.id); !gone) {
      return std::unexpected(gone.error());
    }
  }
  // Has to follow the loop, because the survivor must already list the events of the whole group.
  if (auto text = db_jobs::notification_job_text(connection, survivor); !text) return text;
  // Ends runs that never completed, as they played the text from before the merge. A finish time
  // already set is kept, and completed_at stays null, so these runs do not count as heard in the
  // candidate query.
  if (auto closed = connection.execute(
          "UPDATE playback_runs SET finished_at=COALESCE(finished_at,?2) WHERE job_id=?1 AND completed_at IS NULL",
          survivor.id, now_ms);
      !closed) {
    return std::unexpected(closed.error());
  }
  survivor.playback_run_id.clear();
  survivor.title = batch.key;
  survivor.source_name = source.name;
  // The old summary, content and speech covered only part of the events, so the job goes back to
  // the summary step with that state emptied.
  survivor.status = JobStatus::pending_summary;
  survivor.text.clear();
  survivor.summary_mode.reset();
  survivor.summary_event_ids.clear();
  survivor.summary_retry = {};
  survivor.content = {};
  survivor.speech = {};
  survivor.error.reset();
  survivor.wait_reason.reset();
  survivor.updated_at = now_ms;
  // Both times are set to now, so the merged job does not wait for a further merge period.
  survivor.ready_at = now_ms;
  survivor.merge_until = now_ms;
  if (auto gone = connection.execute("DELETE FROM speech_audio WHERE job_id=?1", survivor.id); !gone) {
    return std::unexpected(gone.error());
  }
  return db_jobs::save_job(connection, survivor);
}

}  // namespace

Result<void> ensure_sender_event_index(sqlite::Connection& connection) {
  return connection.execute_batch(kSenderEventIndex);
}

NotificationBatch* find_notification_batch(std::vector<NotificationBatch>& batches, std::string_view key,
                                           std::string_view original_text,
                                           const std::vector<std::string>& event_ids, std::string_view priority) {
  // Searches from the newest group back, but goes on past a full one, so a short job may still
  // join an older group of the same sender. The result points into `batches` and is valid only
  // until that vector grows.
  for (auto it = batches.rbegin(); it != batches.rend(); ++it) {
    // front() needs a non-empty group; the rebuild adds the first job right after creating one.
    if (it->key != key || it->jobs.front().priority != priority) continue;
    std::size_t events = event_ids.size();
    std::size_t chars = domain::content::char_count(original_text);
    for (const Job& job : it->jobs) {
      events += job.event_ids.size();
      // Counts characters, not bytes. A joining job of 5,998 characters and a group holding one
      // job of 4,000 make 5,998 + 4,000 + 2 = 10,000, which still fits; one more character would
      // not.
      chars += domain::content::char_count(job.original_text) + 2;
    }
    if (events <= kBatchMaxEvents && chars <= kBatchMaxChars) return &*it;
  }
  return nullptr;
}

Result<void> rebuild_notification_batches(sqlite::Connection& connection, const Source& source,
                                          std::int64_t now_ms) {
  if (source.kind != domain::model::SourceKind::notification) return {};
  auto candidates = batch_candidates(connection, source);
  if (!candidates) return std::unexpected(candidates.error());
  // A batch takes two jobs at least.
  if (candidates->size() < 2) return {};
  std::vector<NotificationBatch> batches;
  for (Job& job : *candidates) {
    auto key = joining_key(connection, source, job, now_ms);
    if (!key) return std::unexpected(key.error());
    if (!*key) continue;
    if (NotificationBatch* batch = find_notification_batch(batches, **key, job.original_text, job.event_ids,
                                                           job.priority)) {
      batch->jobs.push_back(std::move(job));
    } else {
      // Reached for a new sender or priority, and also when the groups of that sender have no
      // room, so one key can own several groups.
      batches.push_back(NotificationBatch{std::move(**key), {}});
      batches.back().jobs.push_back(std::move(job));
    }
  }
  // Writing starts only after the grouping is complete, so a failed event read returns before a
  // job is changed.
  for (NotificationBatch& batch : batches) {
    // A job left alone in its group keeps its status, summary and audio.
    if (batch.jobs.size() < 2) continue;
    if (auto merged = merge_batch(connection, source, batch, now_ms); !merged) return merged;
  }
  return {};
}

Result<void> rebuild_all_notification_batches(sqlite::Connection& connection, std::int64_t now_ms) {
  auto sources = query_json_rows(
      connection, "SELECT data FROM sources WHERE json_extract(data,'$.kind')='notification'",
      [](std::string_view text) { return json::from_text<Source>(text); });
  if (!sources) return std::unexpected(sources.error());
  for (const Source& source : *sources) {
    if (auto rebuilt = rebuild_notification_batches(connection, source, now_ms); !rebuilt) return rebuilt;
  }
  return {};
}

Result<void> rebuild_notification_batches_body(sqlite::Connection& connection,
                                               const std::optional<std::string>& source_id, std::int64_t now_ms) {
  // Each early return below leaves the transaction without a commit, so a partial rebuild is not
  // kept.
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  if (!source_id) {
    if (auto rebuilt = rebuild_all_notification_batches(connection, now_ms); !rebuilt) return rebuilt;
    return tx->commit();
  }
  // Must come before the rebuild: the candidate query skips jobs that are members of a briefing,
  // so the reset has to be done by the time it runs.
  if (auto reset = db_briefings::invalidate_briefings_of_source(connection, *source_id, now_ms); !reset) {
    return reset;
  }
  auto data = connection.query_row<std::string>("SELECT data FROM sources WHERE id=?1", *source_id);
  if (!data) return std::unexpected(data.error());
  auto source = json::from_text<Source>(*data);
  if (!source) return std::unexpected(source.error());
  if (auto rebuilt = rebuild_notification_batches(connection, *source, now_ms); !rebuilt) return rebuilt;
  // Shares the transaction, so the backlog mark is stored only together with the rebuilt batches.
  if (auto marked = db::mark_backlog_pending(connection); !marked) return marked;
  return tx->commit();
}

boost::asio::awaitable<Result<void>> rebuild_notification_batches(const Database& db,
                                                                  std::optional<std::string> source_id) {
  auto body = [source_id = std::move(source_id)](sqlite::Connection& connection) {
    // The time is read when the job runs, not when it is queued, so a wait in the queue cannot let
    // expired jobs through.
    return rebuild_notification_batches_body(connection, source_id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_notifications

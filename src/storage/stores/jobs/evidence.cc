/*
 * Loads the events behind jobs for display and for summaries. load_shown_event decides what may be
 * shown of one event, load_event_evidence_body applies it to a list of ids and sorts the result,
 * and summary_sources passes that evidence on to have re-read mails put in. snapshot_events_body
 * goes its own way and reads stored events without visibility rules.
 */
#include "storage/stores/jobs/evidence.h"

#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/query_jobs.h"
#include "storage/stores/mail/visibility.h"

#include <algorithm>
#include <utility>

namespace vurn::storage::db_jobs {

using domain::model::EventRecord;

Result<std::optional<EventRecord>> load_shown_event(sqlite::Connection& connection, const std::string& id) {
  auto data = connection.query_optional<std::string>("SELECT data FROM events WHERE id=?1", id);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::optional<EventRecord>();  // removed by retention
  auto event = domain::json::from_text<EventRecord>(**data);
  if (!event) return std::unexpected(event.error());
  // The kind is filled in before the visibility calls, which receive the completed event. If the
  // source is gone or has no kind, the field stays empty.
  if (event->source_kind.empty()) {
    // The outer optional stands for a missing row and the inner one for a null kind, so both are
    // tested before the value is read.
    auto kind = connection.query_optional<std::optional<std::string>>(
        "SELECT json_extract(data,'$.kind') FROM sources WHERE id=?1", event->source_id);
    if (!kind) return std::unexpected(kind.error());
    if (*kind && **kind) event->source_kind = ***kind;
  }
  auto visible = db_mail::is_event_visible(connection, *event);
  if (!visible) return std::unexpected(visible.error());
  if (!*visible) return std::optional<EventRecord>();
  auto mixed = db_mail::is_event_visibility_mixed(connection, *event);
  if (!mixed) return std::unexpected(mixed.error());
  // Only title and body are replaced; id, time and the other fields stay, so the event keeps its
  // place in the evidence.
  if (*mixed) {
    event->title = kPartlyHiddenTitle;
    event->body = kPartlyHiddenBody;
  }
  return std::optional<EventRecord>(std::move(*event));
}

Result<std::vector<EventRecord>> load_event_evidence_body(sqlite::Connection& connection,
                                                          const std::vector<std::string>& event_ids) {
  std::vector<EventRecord> evidence;
  for (const std::string& id : event_ids) {
    auto event = load_shown_event(connection, id);
    if (!event) return std::unexpected(event.error());
    // Gone and hidden events are left out without an error, so the result can be shorter than the
    // id list. An id listed twice is loaded twice.
    if (*event) evidence.push_back(std::move(**event));
  }
  // The sort is stable: events a, b, c created at 5, 3, 5 come out as b, a, c.
  std::ranges::stable_sort(evidence, {}, &EventRecord::created_at);
  return evidence;
}

boost::asio::awaitable<Result<std::vector<EventRecord>>> load_event_evidence(const Database& db,
                                                                              domain::model::Job job) {
  auto body = [event_ids = job.event_ids](sqlite::Connection& connection) {
    return load_event_evidence_body(connection, event_ids);
  };
  co_return co_await db.call(std::move(body));
}

// EXISTS returns an event once even when several jobs name it, where a plain join would repeat it.
// A job without a deleted field counts as not deleted.
Result<std::vector<EventRecord>> snapshot_events_body(sqlite::Connection& connection) {
  return query_events(connection,
                      "SELECT data FROM events WHERE EXISTS(SELECT 1 FROM job_event_links k JOIN jobs j ON "
                      "j.id=k.job_id WHERE k.event_id=events.id AND COALESCE(json_extract(j.data,'$.deleted'),0)=0) "
                      "ORDER BY created_at DESC,rowid");
}

boost::asio::awaitable<Result<std::vector<EventRecord>>> snapshot_events(const Database& db) {
  co_return co_await db.call([](sqlite::Connection& connection) { return snapshot_events_body(connection); });
}

boost::asio::awaitable<Result<db_mail::SummaryEvents>> summary_sources(const Database& db,
                                                                      domain::model::Job job) {
  // The id is copied first because the job is moved into the next call.
  std::string job_id = job.id;
  auto evidence = co_await load_event_evidence(db, std::move(job));
  if (!evidence) co_return std::unexpected(evidence.error());
  co_return co_await db_mail::apply_mail_summary_inputs(db, std::move(job_id), std::move(*evidence));
}

}  // namespace vurn::storage::db_jobs

/*
 * Judges a stored job against the sender-only setting of its notification sources, reading rows
 * and writing none. Both yes/no functions first ask about orphaned notification events, because
 * the source query cannot see a setting whose row is gone. Only then do they use that query; the
 * text check goes on to load the events and rebuild the announcement.
 */
#include "storage/stores/sources/sender_only.h"

#include "domain/json/record.h"
#include "domain/notification_policy/notification_sender.h"
#include "storage/stores/briefings/members.h"
#include "storage/stores/jobs/job_events.h"
#include "storage/stores/sources/data_rows.h"

#include <string>

namespace vurn::storage::db_sources {
namespace {

using domain::model::EventRecord;
using domain::model::Job;
using domain::model::Source;

}  // namespace

Result<std::vector<Source>> notification_sender_only_sources(sqlite::Connection& connection, const Job& job) {
  // The event ids travel as one JSON array that json_each unpacks, so a single statement serves
  // any number of events. A source reached as the job's own and through two events still gives one
  // row. SQLite's json_extract turns a JSON true into 1, hence the comparison with 1.
  auto rows = data_rows(
      connection,
      "SELECT DISTINCT s.data FROM sources s WHERE (s.id=?2 OR s.id IN (SELECT source_id FROM events WHERE id IN "
      "(SELECT value FROM json_each(?1))) OR s.id IN (SELECT source_id FROM jobs WHERE id=?3)) AND "
      "json_extract(s.data,'$.kind')='notification' AND json_extract(s.data,'$.config.sender_only')=1",
      domain::json::to_text(job.event_ids), job.source_id, job.replay_of);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Source> sources;
  for (const std::string& text : *rows) {
    auto source = domain::json::from_text<Source>(text);
    if (!source) return std::unexpected(source.error());
    sources.push_back(std::move(*source));
  }
  return sources;
}

Result<bool> job_is_sender_only(sqlite::Connection& connection, const Job& job) {
  auto orphaned = db_jobs::has_orphan_notification_events(connection, job);
  // One return covers two cases: a failed check passes on its error, and an orphaned event already
  // answers true.
  if (!orphaned || *orphaned) return orphaned;
  auto sources = notification_sender_only_sources(connection, job);
  if (!sources) return std::unexpected(sources.error());
  return !sources->empty();
}

Result<bool> job_notification_sender(sqlite::Connection& connection, const Job& job) {
  auto orphaned = db_jobs::has_orphan_notification_events(connection, job);
  if (!orphaned) return orphaned;
  // An orphaned event gives false here but true in job_is_sender_only: the rule covers the job,
  // yet no source is left to confirm its text.
  if (*orphaned) return false;
  // A replay is classified by the job it replays, not by its own id.
  auto timeline = db_briefings::is_timeline_briefing(connection, job.replay_of ? *job.replay_of : job.id);
  if (!timeline) return std::unexpected(timeline.error());
  if (*timeline) return db_briefings::timeline_briefing_text_current(connection, job);
  auto sources = notification_sender_only_sources(connection, job);
  if (!sources) return std::unexpected(sources.error());
  if (sources->empty()) return true;
  // The announcement is built from one source, so a job related to two sender-only sources can
  // never match.
  if (sources->size() > 1 || job.summary_mode != domain::model::SummaryMode::notification_sender) return false;
  auto events = db_jobs::load_job_events(connection, job);
  if (!events) return std::unexpected(events.error());
  const Source& source = sources->front();
  if (events->empty()) return false;
  // One event from another source is enough to refuse the text, even if the announcement would
  // read the same.
  for (const EventRecord& event : *events) {
    if (event.source_id != source.id) return false;
  }
  return domain::notification_policy::sender_only_announcement(source, *events, job.output_language) == job.text;
}

}  // namespace vurn::storage::db_sources

/*
 * Reads sources and events by id from rows that keep the whole record as JSON text in a `data`
 * column. Both loaders go through one helper that runs a prepared statement for one id and keeps
 * "no row" apart from an error; the text is then parsed into the model type. A small cache on top
 * of the source loader spares a job repeated reads of the same row.
 */
#include "storage/stores/timeline/briefing_store.h"

#include <algorithm>
#include <string>

namespace vurn::storage {
namespace {

// The text of the first column of the statement's first row with `param` as
// ?1 (a NULL reads as empty); none when there is no row.
Result<std::optional<std::string>> first_text(sqlite::Statement& statement, std::string_view param) {
  // load_job_events runs the same statement once per id, and SQLite refuses new bindings on a
  // statement that is still in the middle of a run, so the reset comes before the bind.
  statement.reset();
  if (auto bound = statement.bind_all(param); !bound) return std::unexpected(bound.error());
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto text = statement.get<std::optional<std::string>>(0);
  if (!text) return std::unexpected(text.error());
  return std::move(*text).value_or(std::string());
}

}  // namespace

Result<std::optional<domain::model::Source>> load_source_row(sqlite::Connection& connection, std::string_view id) {
  auto query = connection.prepare_kept("SELECT data FROM sources WHERE id=?1");
  if (!query) return std::unexpected(query.error());
  auto data = first_text(**query, id);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::nullopt;
  auto source = domain::json::from_text<domain::model::Source>(**data);
  if (!source) return std::unexpected(source.error());
  return *std::move(source);
}

Result<const std::optional<domain::model::Source>*> SourceRows::get(sqlite::Connection& connection,
                                                                   std::string_view id) {
  // A remembered "no row" is a hit too, so a missing id is queried only once.
  if (auto found = rows_.find(id); found != rows_.end()) return &found->second;
  auto source = load_source_row(connection, id);
  if (!source) return std::unexpected(source.error());
  // Map nodes stay where they are when others are added, so pointers handed out earlier remain
  // valid. A failed load returned above is not remembered, and the next get tries again.
  return &rows_.emplace(std::string(id), std::move(*source)).first->second;
}

Result<std::vector<domain::model::EventRecord>> load_job_events(sqlite::Connection& connection,
                                                                const domain::model::Job& job) {
  std::vector<domain::model::EventRecord> events;
  if (job.event_ids.empty()) return events;
  auto query = connection.prepare_kept("SELECT data FROM events WHERE id=?1");
  if (!query) return std::unexpected(query.error());
  for (const std::string& id : job.event_ids) {
    auto data = first_text(**query, id);
    if (!data) return std::unexpected(data.error());
    if (!*data) continue;
    auto event = domain::json::from_text<domain::model::EventRecord>(**data);
    if (!event) return std::unexpected(event.error());
    events.push_back(*std::move(event));
  }
  // Events with times 5, 3, 5 come out as 3, then the first 5, then the last one.
  std::ranges::stable_sort(events, {}, &domain::model::EventRecord::created_at);
  return events;
}

}  // namespace vurn::storage

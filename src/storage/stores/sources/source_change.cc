/*
 * Reads a stored source and, for a disabled one, ends its waiting briefings and dispatches. An
 * enabled source passes through untouched.
 */
#include "storage/stores/sources/source_change.h"

#include "domain/json/record.h"
#include "storage/stores/automation/cancel_pending.h"
#include "storage/stores/briefings/membership.h"

#include <string>

namespace vurn::storage::db_sources {

using domain::model::Source;

Result<std::optional<Source>> find_source(sqlite::Connection& connection, std::string_view id) {
  auto data = connection.query_optional<std::string>("SELECT data FROM sources WHERE id=?1", id);
  if (!data) return std::unexpected(data.error());
  // Two layers are unwrapped: the outer one is a query failure, the inner one a missing row, which
  // is a successful empty answer.
  if (!*data) return std::optional<Source>();
  auto source = domain::json::from_text<Source>(**data);
  if (!source) return std::unexpected(source.error());
  return std::optional<Source>(std::move(*source));
}

Result<void> stop_disabled_source_work(sqlite::Connection& connection, const Source& source, std::int64_t now_ms) {
  if (source.enabled) return {};
  // Briefings go first; if that fails, the dispatches are not touched and the caller gets the
  // error.
  if (auto reset = db_briefings::invalidate_briefings_of_source(connection, source.id, now_ms); !reset) return reset;
  return db_automation::cancel_pending_automation_dispatches(connection, std::nullopt, source.id);
}

}  // namespace vurn::storage::db_sources

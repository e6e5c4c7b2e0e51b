/*
 * Cancels the accepted automation dispatches that match an optional rule and source; a null filter
 * matches everything, so two nulls select each accepted dispatch.
 */
#include "storage/stores/automation/cancel_pending.h"

#include "storage/sqlite/text_rows.h"
#include "storage/stores/automation/dispatches.h"

namespace vurn::storage::db_automation {

Result<void> cancel_pending_automation_dispatches(sqlite::Connection& connection,
                                                  const std::optional<std::string>& rule_id,
                                                  const std::optional<std::string>& source_id) {
  auto ids = sqlite::query_texts(connection,
                                 "SELECT a.id FROM automation_dispatches a JOIN control_operations o ON o.id=a.id "
                                 "WHERE o.state='accepted' AND (?1 IS NULL OR a.rule_id=?1) AND (?2 IS NULL OR "
                                 "json_extract(a.payload_json,'$.source_id')=?2)",
                                 rule_id, source_id);
  if (!ids) return std::unexpected(ids.error());
  // Stops at the first failure. No transaction is opened here, so undoing the cancels already made
  // is up to the caller.
  for (const std::string& id : *ids) {
    if (auto cancelled = cancel_automation_dispatch(connection, id); !cancelled) return cancelled;
  }
  return {};
}

}  // namespace vurn::storage::db_automation

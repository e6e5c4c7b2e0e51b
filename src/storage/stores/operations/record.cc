/*
 * Turns rows of control_operations into OperationRecord values and classifies state texts. Reading
 * takes two stages: operation_from_row copies the five plain columns, then
 * load_operation_resources adds the cancel flag and the resources from their own tables.
 * read_operation runs both for one id, while the list and lookup code calls the stages itself. An
 * error at either stage is passed on, so a half-filled record is not handed out as a success.
 */
#include "storage/stores/operations/record.h"

#include <array>
#include <utility>

namespace vurn::storage::db_operations {

namespace {

constexpr std::array<std::string_view, 6> kStates{kAccepted,  kRunning,   kSucceeded,
                                                  kFailed,    kCancelled, kOutcomeUnknown};

}  // namespace

// The comparison is exact and case-sensitive: Running or an empty text is not a state.
bool is_operation_state(std::string_view text) {
  for (std::string_view state : kStates) {
    if (text == state) return true;
  }
  return false;
}

// Any text outside these four, even an unknown one, counts as live.
bool is_terminal_state(std::string_view state) {
  return state == kSucceeded || state == kFailed || state == kCancelled || state == kOutcomeUnknown;
}

// Reads columns 0 to 4 by position, so a SELECT with another column order would fail or fill the
// wrong fields.
Result<OperationRecord> operation_from_row(const sqlite::Statement& row) {
  OperationRecord record;
  auto id = row.get<std::string>(0);
  if (!id) return std::unexpected(id.error());
  auto method = row.get<std::string>(1);
  if (!method) return std::unexpected(method.error());
  auto state = row.get<std::string>(2);
  if (!state) return std::unexpected(state.error());
  auto created_at = row.get<std::int64_t>(3);
  if (!created_at) return std::unexpected(created_at.error());
  auto updated_at = row.get<std::int64_t>(4);
  if (!updated_at) return std::unexpected(updated_at.error());
  record.id = std::move(*id);
  record.method = std::move(*method);
  record.state = std::move(*state);
  record.created_at = *created_at;
  record.updated_at = *updated_at;
  return record;
}

// Takes the record by value and returns it completed. The flag and the resources are replaced, not
// merged, so whatever the record held there before is lost.
Result<OperationRecord> load_operation_resources(sqlite::Connection& connection, OperationRecord record) {
  auto requested = connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM operation_cancellations WHERE operation_id=?1)", record.id);
  if (!requested) return std::unexpected(requested.error());
  auto statement = connection.prepare(
      "SELECT kind,resource_id,relation FROM operation_resources WHERE operation_id=?1 ORDER BY "
      "kind,resource_id,relation");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(record.id); !bound) return std::unexpected(bound.error());
  std::vector<OperationResource> resources;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    OperationResource resource;
    // Pairs each column index with the member it fills; the order must match the SELECT above.
    for (auto [column, text] : {std::pair{0, &resource.kind}, {1, &resource.id}, {2, &resource.relation}}) {
      auto value = statement->get<std::string>(column);
      if (!value) return std::unexpected(value.error());
      *text = std::move(*value);
    }
    resources.push_back(std::move(resource));
  }
  record.cancel_requested = *requested;
  record.resources = std::move(resources);
  return record;
}

// The principal filter hides operations of other principals, which then read as absent. One step
// is enough because the id is the primary key.
Result<std::optional<OperationRecord>> read_operation(sqlite::Connection& connection, std::string_view id) {
  auto statement = connection.prepare(
      "SELECT id,method,state,created_at,updated_at FROM control_operations WHERE id=?1 AND principal IN "
      "('owner','automation')");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(id); !bound) return std::unexpected(bound.error());
  auto step = statement->step();
  if (!step) return std::unexpected(step.error());
  if (!*step) return std::optional<OperationRecord>();
  auto record = operation_from_row(*statement);
  if (!record) return std::unexpected(record.error());
  auto completed = load_operation_resources(connection, std::move(*record));
  if (!completed) return std::unexpected(completed.error());
  return std::optional<OperationRecord>(std::move(*completed));
}

}  // namespace vurn::storage::db_operations

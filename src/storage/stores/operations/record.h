#pragma once
// A control operation as the store returns it, with what it touched and
// whether its cancellation was asked for, and the row functions that read
// one. The principal, request key and fingerprint are never part of it.

#include "domain/error.h"
#include "domain/json/record.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/statement.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage::db_operations {

// OperationState texts.
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kSucceeded = "succeeded";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kOutcomeUnknown = "outcome_unknown";

inline constexpr std::string_view kOwnerPrincipal = "owner";
inline constexpr std::string_view kAutomationPrincipal = "automation";

bool is_operation_state(std::string_view text);
bool is_terminal_state(std::string_view state);

struct OperationResource {
  std::string kind;
  std::string id;
  std::string relation;

  friend bool operator==(const OperationResource&, const OperationResource&) = default;
};

struct OperationRecord {
  std::string id;
  std::string method;
  std::string state;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<OperationResource> resources;  // by kind, id, relation
  bool cancel_requested = false;

  friend bool operator==(const OperationRecord&, const OperationRecord&) = default;
};

// A row of "SELECT id,method,state,created_at,updated_at ..." with no
// resources and no cancellation.
[[nodiscard]] Result<OperationRecord> operation_from_row(const sqlite::Statement& row);
// Fills in the cancel flag and the resources.
[[nodiscard]] Result<OperationRecord> load_operation_resources(sqlite::Connection& connection, OperationRecord record);
// The completed operation of principal "owner" or "automation"; none without one.
[[nodiscard]] Result<std::optional<OperationRecord>> read_operation(sqlite::Connection& connection,
                                                                    std::string_view id);

}  // namespace vurn::storage::db_operations

template <>
struct vurn::domain::json::Record<vurn::storage::db_operations::OperationResource> : RecordDefaults {
  using T = vurn::storage::db_operations::OperationResource;
  static constexpr std::string_view name = "OperationResource";
  static constexpr auto fields = std::tuple{
      field("kind", &T::kind),
      field("id", &T::id),
      field("relation", &T::relation),
  };
};

template <>
struct vurn::domain::json::Record<vurn::storage::db_operations::OperationRecord> : RecordDefaults {
  using T = vurn::storage::db_operations::OperationRecord;
  static constexpr std::string_view name = "OperationRecord";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("method", &T::method),
      field("state", &T::state),
      field("created_at", &T::created_at),
      field("updated_at", &T::updated_at),
      field("resources", &T::resources),
      field("cancel_requested", &T::cancel_requested),
  };
};

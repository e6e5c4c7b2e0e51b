#pragma once
// Control operations: the durable record of one keyed request (principal
// "owner") or queued automation dispatch (principal "automation"), unique per
// principal and request key, moving through its states by compare-and-set.
// Each operation below is one job on the database thread.
//
//   auto begun = co_await begin_operation(db, "owner", key, method, fingerprint);
//   if (begun->kind == BeginOutcome::Kind::kCreated &&
//       co_await transition_operation(db, begun->record.id, "accepted", "running")) { ... }

#include "domain/error.h"
#include "storage/stores/operations/record.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_operations {

inline constexpr const char* kInvalidTransitionText = "Invalid operation transition";
inline constexpr const char* kInvalidQueryText = "Invalid operation query";
inline constexpr std::uint64_t kMaxPageLimit = 100;
inline constexpr std::size_t kMaxCursorIdBytes = 128;

struct BeginOutcome {
  enum class Kind { kCreated, kExisting, kConflict };
  Kind kind = Kind::kConflict;
  OperationRecord record;  // empty for kConflict
};

// (created_at, id) of the last item of a page.
using OperationCursor = std::pair<std::int64_t, std::string>;

struct OperationPage {
  std::vector<OperationRecord> items;  // newest first
  std::optional<OperationCursor> next;
};

// One of the six moves of the state machine.
bool is_operation_transition(std::string_view from, std::string_view to);

// Created (a new "accepted" operation), Existing (same principal and key with
// the same method and fingerprint) or Conflict (the key was used for other
// content; nothing is written).
[[nodiscard]] boost::asio::awaitable<Result<BeginOutcome>> begin_operation(const Database& db, std::string principal,
                                                                           std::string request_key, std::string method,
                                                                           std::string fingerprint);
// True when this call moved the operation from `from` to `to`; false when it
// was not in `from` (or does not exist). A pair outside the state machine is
// refused before any database work.
[[nodiscard]] boost::asio::awaitable<Result<bool>> transition_operation(const Database& db, std::string id, std::string from,
                                                          std::string to);
// Of principal "owner" or "automation"; none without one.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<OperationRecord>>> get_operation(const Database& db,
                                                                                           std::string id);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<OperationRecord>>> get_operation_for(const Database& db,
                                                                                               std::string id,
                                                                                               std::string principal);
// Newest first, keyset-paged by (created_at, id); limit 1..100.
[[nodiscard]] boost::asio::awaitable<Result<OperationPage>> list_operations(const Database& db,
                                                                            std::optional<std::string> state,
                                                                            std::optional<OperationCursor> before,
                                                                            std::uint64_t limit);
// Records the request of a live operation (an accepted one is cancelled at
// once, with its automation dispatch) and returns the operation afterwards.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<OperationRecord>>> cancel_operation(const Database& db,
                                                                                              std::string id);
[[nodiscard]] boost::asio::awaitable<Result<bool>> cancel_operation_requested(const Database& db, std::string id);
// Run once per start: every "running" operation becomes "outcome_unknown".
[[nodiscard]] boost::asio::awaitable<Result<void>> mark_running_operations_unknown(const Database& db);

// Row function of cancel_operation_requested.
[[nodiscard]] Result<bool> cancellation_requested(sqlite::Connection& connection, std::string_view id);

}  // namespace vurn::storage::db_operations

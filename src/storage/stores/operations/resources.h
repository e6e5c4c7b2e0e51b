#pragma once
// Operation resources: the (kind, resource id, relation) triples that a
// control operation created, changed, aimed at or produced, recorded in the
// same job as the change; and the cooperative wait on an operation's
// cancellation request.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_operations {

inline constexpr const char* kInvalidResourceIdentityText = "Invalid operation resource identity";
inline constexpr std::size_t kMaxResourceIdBytes = 256;
inline constexpr std::chrono::milliseconds kCancellationPollInterval{200};

// Row functions, inside the caller's job. Without an operation id nothing is
// recorded; a resource id must be 1..256 bytes without control characters.
[[nodiscard]] Result<void> record_operation_resource(sqlite::Connection& connection,
                                                     const std::optional<std::string>& operation_id,
                                                     std::string_view kind, std::string_view resource_id,
                                                     std::string_view relation);
// Every operation that created the job also created the run.
[[nodiscard]] Result<void> link_playback_run_to_operation(sqlite::Connection& connection, std::string_view job_id,
                                                          std::string_view run_id);
// Every operation that recorded the review run gets the job as its result.
[[nodiscard]] Result<void> link_review_result_job(sqlite::Connection& connection, std::string_view review_run_id,
                                                  std::string_view job_id);

// One job.
[[nodiscard]] boost::asio::awaitable<Result<void>> record_operation_resource(const Database& db,
                                                                             std::string operation_id, std::string kind,
                                                                             std::string resource_id,
                                                                             std::string relation);

// Completes once a cancellation of the operation is recorded, asking every
// 200 ms (the first time 200 ms after the start); errors count as no. Never
// ends otherwise: the caller drops it.
boost::asio::awaitable<void> wait_for_cancellation(const Database& db, std::string operation_id);

}  // namespace vurn::storage::db_operations

#pragma once
// Keeping external batches in step with their jobs outside the merge:
// cancelling a job cancels the batch of the same id (or the open batch
// behind an interim job), and a start takes up again the batches whose
// merge a stop cut short. Each is one job on the database thread.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_external_batches {

// True when a job or a batch was cancelled, false when there was nothing
// to cancel; an id that names neither fails with the database's no-row
// text. Inside one transaction, committed only on success.
[[nodiscard]] Result<bool> cancel_job_with_batch_at(sqlite::Connection& connection, std::string_view job_id,
                                                    std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<bool>> cancel_job_with_batch(const Database& db, std::string job_id);

// Batches left "processing" become "recovering", unclaimed and due now.
[[nodiscard]] Result<void> recover_processing_batches_at(sqlite::Connection& connection, std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<void>> recover_processing_batches(const Database& db);

}  // namespace vurn::storage::db_external_batches

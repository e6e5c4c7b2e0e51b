#pragma once
// The delivery worker's reads and small writes of one job: the job as
// delivery sees it (mail visibility applied), its wait text, and the source
// it came from; and the wait texts that end for all jobs at once.

#include "domain/error.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/jobs/update.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

// The job with mail visibility applied; none when no row has the id or
// nothing of it may be shown.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<domain::model::Job>>> delivery_job(const Database& db,
                                                                                             std::string id);

// A waiting job ("pending_summary", "queued", "paused") gets `wait_text` as
// its wait reason (cleared by none); declines when nothing would change.
ChangeRule wait_text_rule(std::optional<std::string> wait_text);

// Every waiting job whose wait reason is one of `reasons` waits without it
// (a reason of the whole delivery that has ended); the number changed. Runs
// in jobs of at most kClearWaitReasonsStep changes each.
[[nodiscard]] boost::asio::awaitable<Result<std::size_t>> clear_wait_reasons(const Database& db,
                                                                            std::vector<std::string> reasons);

// One job of clear_wait_reasons: at most `limit` of the jobs whose reason is
// one of the JSON array `reasons`, read through their index; the number
// changed.
inline constexpr std::size_t kClearWaitReasonsStep = 256;
Result<std::size_t> clear_wait_reasons_step(sqlite::Connection& connection, const std::string& reasons,
                                            std::int64_t now_ms, std::size_t limit);
extern const char* const kClearWaitReasonsSql;

// The partial index of the waiting jobs by wait reason that the clear reads;
// a store step.
[[nodiscard]] Result<void> ensure_wait_reason_index(sqlite::Connection& connection);

// The stored source, none when no row has the id.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<domain::model::Source>>> source_by_id(const Database& db,
                                                                                                std::string id);

}  // namespace vurn::storage::db_jobs

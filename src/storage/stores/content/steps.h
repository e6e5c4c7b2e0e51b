#pragma once
// The content step cache: the result of every finished AI step of a job's
// content work, kept under (job, input key, step name) so that interrupted or
// repeated work reuses it. A step is stored only while the job still runs
// the work it belongs to; the first value stored under a key stays. At most
// kContentBudget characters/bytes per job (see save_content_step).

#include "domain/error.h"
#include "domain/json/value.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_content {

inline constexpr std::int64_t kContentBudget = 4'194'304;
inline constexpr const char* kContentBudgetText = "内容缓存达到资源预算，已保留已完成步骤";
inline constexpr const char* kStaleContentWorkText = "整理任务已更新，旧步骤已停止";

// Row functions, inside the caller's job.
[[nodiscard]] Result<std::optional<domain::json::Value>> content_step(sqlite::Connection& connection,
                                                                      std::string_view job_id,
                                                                      std::string_view input_key,
                                                                      std::string_view step);
// False when the job no longer runs this work (nothing is written). With an
// attempt id the job must be the summary attempt's ("pending_summary", not
// handled or deleted); without one, `input_key` must be the job's content
// input key or translation key. The budget adds the new text's bytes to the
// stored texts' length() in characters.
[[nodiscard]] Result<bool> save_content_step(sqlite::Connection& connection, std::string_view job_id,
                                             std::string_view input_key, std::string_view step,
                                             const std::optional<std::string>& attempt_id,
                                             const domain::json::Value& value, std::int64_t now_ms);
// Deletes the step with every merge step and the compression step of the
// input; kStaleContentWorkText unless the job runs that attempt on that input.
[[nodiscard]] Result<void> clear_content_steps(sqlite::Connection& connection, std::string_view job_id,
                                               std::string_view attempt_id, std::string_view input_key,
                                               std::string_view step);

// One job each.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<domain::json::Value>>> content_step(const Database& db,
                                                                                              std::string job_id,
                                                                                              std::string input_key,
                                                                                              std::string step);
[[nodiscard]] boost::asio::awaitable<Result<bool>> save_content_step(const Database& db, std::string job_id,
                                                                     std::string input_key, std::string step,
                                                                     std::optional<std::string> attempt_id,
                                                                     domain::json::Value value);
[[nodiscard]] boost::asio::awaitable<Result<void>> clear_content_steps(const Database& db, std::string job_id,
                                                                       std::string attempt_id, std::string input_key,
                                                                       std::string step);

}  // namespace vurn::storage::db_content

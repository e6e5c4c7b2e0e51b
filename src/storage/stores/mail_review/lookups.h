#pragma once
// Finding a review's summary job again, the status of what the user would
// hear now, and the records that make a summary replay happen once per
// replay request. On the database thread; no transactions.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail_review {

inline constexpr const char* kSummaryNotReadyText = "汇总尚未就绪";
inline constexpr const char* kSummaryCleared = "cleared";
inline constexpr const char* kSummaryFiltered = "filtered";

struct SummaryJobStatus {
  std::string job_id;  // the scope's summary job, else the one heard now
  std::string status;  // of the job heard now: its status, "filtered" or "cleared"
};

struct ReplaySource {
  std::string job_id;
  std::string scope_key;
};

[[nodiscard]] Result<std::optional<SummaryJobStatus>> find_review_summary_job(sqlite::Connection& connection,
                                                                              std::string_view run_id,
                                                                              std::int64_t now_ms);
[[nodiscard]] Result<std::optional<std::string>> find_review_replay(sqlite::Connection& connection,
                                                                    std::string_view run_id,
                                                                    std::string_view request_id);
// The scope's summary job; kSummaryNotReadyText when there is none.
[[nodiscard]] Result<ReplaySource> review_summary_for_replay(sqlite::Connection& connection, std::string_view run_id);
// The first job recorded for (run, request) stays; the scope points at `job_id`.
[[nodiscard]] Result<void> record_review_replay(sqlite::Connection& connection, std::string_view run_id,
                                                std::string_view request_id, std::string_view job_id,
                                                std::string_view scope_key);

[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> review_delivery_job_id(const Database& db,
                                                                                                std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<SummaryJobStatus>>> find_review_summary_job(
    const Database& db, std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> find_review_replay(const Database& db,
                                                                                            std::string run_id,
                                                                                            std::string request_id);
[[nodiscard]] boost::asio::awaitable<Result<ReplaySource>> review_summary_for_replay(const Database& db,
                                                                                     std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<void>> record_review_replay(const Database& db, std::string run_id,
                                                                        std::string request_id, std::string job_id,
                                                                        std::string scope_key);

}  // namespace vurn::storage::db_mail_review

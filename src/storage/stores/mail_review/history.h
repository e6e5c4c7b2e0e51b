#pragma once
// The review history (one run per scope, started runs only), a run's scope
// key, its count of mails analysed from their headers alone, and completing
// a fully analysed run from the results already there.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/review_run.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail_review {

inline constexpr std::size_t kHistoryRuns = 50;
inline constexpr const char* kAnalysisRunningText = "分析仍在运行";
inline constexpr const char* kUnanalysedMailsText = "仍有邮件未分析，请先开始 AI 分析";

[[nodiscard]] Result<std::string> review_scope(sqlite::Connection& connection, std::string_view run_id);
// Active runs first, then newer updated_at, newer created_at, id ascending;
// the first started run of each scope, at most kHistoryRuns.
[[nodiscard]] Result<std::vector<domain::model::ReviewRun>> mail_review_history(sqlite::Connection& connection);
[[nodiscard]] Result<std::uint64_t> header_only_review_count(sqlite::Connection& connection, std::string_view run_id);
// One transaction: an idle run whose every member is analysed becomes
// "completed" with full counts and is marked started.
[[nodiscard]] Result<domain::model::ReviewRun> reuse_review_results(sqlite::Connection& connection,
                                                                    std::string_view run_id, std::int64_t now_ms);

[[nodiscard]] boost::asio::awaitable<Result<std::string>> review_scope(const Database& db, std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::ReviewRun>>> mail_review_history(
    const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<std::uint64_t>> header_only_review_count(const Database& db,
                                                                                     std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<domain::model::ReviewRun>> reuse_review_results(const Database& db,
                                                                                            std::string run_id);

}  // namespace vurn::storage::db_mail_review

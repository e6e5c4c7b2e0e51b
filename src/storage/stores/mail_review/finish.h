#pragma once
// The finalisation of a review run: its counts and final state, and the one
// spoken summary job per review scope that delivers its result, in one
// transaction; and the marker of a run that still owes its result. On the
// database thread.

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

inline constexpr const char* kReviewUnfinishedText = "仍有未完成邮件，请稍后重试；已完成结果保留";
inline constexpr const char* kNoAnalysisText = "没有成功的邮件分析，未生成汇总";
inline constexpr const char* kNothingToReportText = "分析结果已清理，未生成空汇总；请重新检查范围";
inline constexpr const char* kReviewSummaryTitle = "本次邮件回顾";
inline constexpr const char* kRevisedSummaryPrefix =
    "本条语音保留首次汇总版本，不会自动重复播报。以下为最新回顾结果：\n\n";

// One transaction, all or nothing. Nothing is written when the stored run
// has another attempt than `run`. With `keep_stop`, a run that comes in
// "failed" (its worker stopped it) is stored so, with its own error.
[[nodiscard]] Result<void> finish_mail_review_tx(sqlite::Connection& connection, domain::model::ReviewRun run,
                                                 std::string_view sensitivity, std::int64_t now_ms,
                                                 bool keep_stop = false);

[[nodiscard]] boost::asio::awaitable<Result<void>> finish_mail_review(const Database& db, domain::model::ReviewRun run,
                                                                      std::string sensitivity, bool keep_stop = false);
// An existing marker stays.
[[nodiscard]] boost::asio::awaitable<Result<void>> mark_review_result_pending(const Database& db, std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<std::string>>> pending_review_results(const Database& db);

}  // namespace vurn::storage::db_mail_review

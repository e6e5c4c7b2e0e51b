#pragma once
// Review runs of a mailbox's past mail: creating one (or handing back the
// earlier run of the same scope), starting, saving and reading it, its
// member counts, where a ledger mail lives, and the start-up repair. The
// connection functions run on the database thread inside the caller's job.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/error.h"
#include "domain/model/review_run.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail_review {

inline constexpr const char* kReviewRunningText = "这次回顾正在运行";
inline constexpr const char* kNothingNewText = "没有新增邮件，已复用上次结果";
inline constexpr const char* kReviewInterruptedText = "上次回顾中断，点击重试继续；已完成项不会重复分析";

struct CreatedReview {
  domain::model::ReviewRun run;
  bool reused = false;  // an earlier run whose results are complete
};

struct ReviewProgress {
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
};

struct LedgerIdentity {
  std::string account;
  std::string mailbox;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

// One transaction. The new run with its members, linked to `operation` as
// "created"; or the first earlier run of the same scope, linked as "result".
[[nodiscard]] Result<CreatedReview> create_mail_review(sqlite::Connection& connection,
                                                       const domain::model::ReviewRun& run,
                                                       const std::vector<std::uint32_t>& uids,
                                                       const std::optional<std::string>& operation);
// One transaction: queues a run that is not active and has a member not yet
// analysed, with `attempt` as its new attempt id.
[[nodiscard]] Result<void> start_mail_review(sqlite::Connection& connection, std::string_view run_id,
                                             std::string_view attempt, std::int64_t now_ms);
// Writes the record unless the stored attempt differs; a stored "cancelled"
// state stays.
[[nodiscard]] Result<void> save_mail_review(sqlite::Connection& connection, const domain::model::ReviewRun& run);
[[nodiscard]] Result<domain::model::ReviewRun> get_mail_review(sqlite::Connection& connection, std::string_view run_id);
// Every stored run, in table order; a record that does not parse fails the read.
[[nodiscard]] Result<std::vector<domain::model::ReviewRun>> all_mail_reviews(sqlite::Connection& connection);
[[nodiscard]] Result<ReviewProgress> mail_review_progress(sqlite::Connection& connection, std::string_view run_id);
[[nodiscard]] Result<bool> mail_review_analysis_started(sqlite::Connection& connection, std::string_view run_id);
[[nodiscard]] Result<LedgerIdentity> mail_ledger_identity(sqlite::Connection& connection, std::string_view key);
// Active runs become "interrupted" with kReviewInterruptedText; nothing else
// of any run changes. Statement by statement.
[[nodiscard]] Result<void> recover_interrupted_reviews(sqlite::Connection& connection);

[[nodiscard]] boost::asio::awaitable<Result<CreatedReview>> create_mail_review(const Database& db,
                                                                               domain::model::ReviewRun run,
                                                                               std::vector<std::uint32_t> uids,
                                                                               std::optional<std::string> operation);
[[nodiscard]] boost::asio::awaitable<Result<void>> start_mail_review(const Database& db, std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<void>> save_mail_review(const Database& db, domain::model::ReviewRun run);
[[nodiscard]] boost::asio::awaitable<Result<domain::model::ReviewRun>> get_mail_review(const Database& db,
                                                                                       std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<ReviewProgress>> mail_review_progress(const Database& db,
                                                                                  std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<bool>> mail_review_analysis_started(const Database& db, std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<LedgerIdentity>> mail_ledger_identity(const Database& db, std::string key);
// The start-up repair: ledger rows left "working" fail, then active runs
// are interrupted.
[[nodiscard]] boost::asio::awaitable<Result<void>> recover_mail_reviews(const Database& db);

}  // namespace vurn::storage::db_mail_review

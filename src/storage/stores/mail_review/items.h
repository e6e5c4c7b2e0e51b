#pragma once
// The items of a review run as the review screen and the review worker read
// them: the row of the twelve item columns, its decoding (a historical
// verification-code mail carries a fixed notice in place of its summary),
// the page-wise item list without hidden promotions, one item, the member
// states and one ledger row. Reads only; on the database thread.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/review_item.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/statement.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail_review {

// Selected with `l` standing for mail_review_localized or mail_ledger.
inline constexpr const char* kItemColumns =
    "l.key,l.uid,l.analysis_state,l.message_json,l.analysis_json,l.error,l.summary_owner,l.notification_job,"
    "l.reminded_at,l.header_json,l.body_state,l.body_error";
inline constexpr std::size_t kItemPageRows = 51;
inline constexpr const char* kHistoricalCodeNoticeZh = "历史验证码通知，不会自动复制。";
inline constexpr const char* kHistoricalCodeNoticeEn =
    "Historical verification code notification; it will not be copied automatically.";

struct ReviewItemRow {
  std::string key;
  std::uint32_t uid = 0;
  std::string analysis_state;
  std::optional<std::string> message_json;
  std::optional<std::string> analysis_json;
  std::optional<std::string> error;
  std::optional<std::string> summary_owner;
  std::optional<std::string> notification_job;
  std::optional<std::int64_t> reminded_at;
  std::optional<std::string> header_json;
  std::string body_state;
  std::optional<std::string> body_error;
};

struct ReviewMemberState {
  std::string key;
  std::uint32_t uid = 0;
  domain::model::MailAnalysisStateText state;
  bool has_message = false;
};

// The current row of a statement selecting kItemColumns.
[[nodiscard]] Result<ReviewItemRow> read_review_item_row(const sqlite::Statement& statement);
// A message or header that does not read is an error; an analysis that does
// not read gives an item without analysis.
[[nodiscard]] Result<domain::model::ReviewItem> review_item_from_row(ReviewItemRow row);

// At most kItemPageRows items, UID descending, below `before` when given;
// hidden promotions and promotional analyses are left out.
[[nodiscard]] Result<std::vector<domain::model::ReviewItem>> mail_review_items(
    sqlite::Connection& connection, std::string_view run_id, const std::optional<std::string>& category,
    std::optional<std::uint32_t> before);
[[nodiscard]] Result<domain::model::ReviewItem> mail_review_item(sqlite::Connection& connection, std::string_view key,
                                                                 std::string_view run_id);
[[nodiscard]] Result<std::vector<ReviewMemberState>> review_member_states(sqlite::Connection& connection,
                                                                          std::string_view run_id);
// The stored row, whatever the run's language.
[[nodiscard]] Result<domain::model::ReviewItem> mail_ledger_item(sqlite::Connection& connection, std::string_view key);

[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::ReviewItem>>> mail_review_items(
    const Database& db, std::string run_id, std::optional<std::string> category, std::optional<std::uint32_t> before);
[[nodiscard]] boost::asio::awaitable<Result<domain::model::ReviewItem>> mail_review_item(const Database& db,
                                                                                         std::string key,
                                                                                         std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<ReviewMemberState>>> review_member_states(const Database& db,
                                                                                                  std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<domain::model::ReviewItem>> mail_ledger_item(const Database& db,
                                                                                         std::string key);

}  // namespace vurn::storage::db_mail_review

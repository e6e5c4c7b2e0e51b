#pragma once
// The row operations of the mail ledger that the mail paths call: storing a
// fetched mail, recording a review mail's body or a header batch, claiming,
// finishing and failing an analysis, reading it, caching a localized one and
// the membership test of a run. The connection functions run on the database
// thread inside the caller's job; the awaitable ones send that job.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/error.h"
#include "domain/model/analysis.h"
#include "domain/model/mail_message.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail_review {

inline constexpr const char* kNotMemberText = "回顾记录已清理，停止加载";
inline constexpr const char* kMailRemovedText = "邮件已从服务器移除";
inline constexpr const char* kHeaderReadFailedPrefix = "标题读取失败：";

// "no_text", "unreadable" or "loaded" by the placeholder the mail client
// writes in place of a body it could not give (prefixes compared only).
std::string_view body_state_placeholder(std::string_view body);

// How loading one review mail's body ended.
struct BodyMissing {};
struct BodyFailed {
  std::string error;
};
struct BodyLoaded {
  domain::model::MailMessage message;
};
using ReviewBodyOutcome = std::variant<BodyMissing, BodyFailed, BodyLoaded>;

// The outcome of one analysis: the verdict, or an error text for the user.
using AnalysisOutcome = std::variant<domain::model::Analysis, std::string>;

// Stores the fetched mail under its ledger key (returned); an existing row
// keeps its analysis, claim, owner and notification columns.
[[nodiscard]] Result<std::string> store_mail_message(sqlite::Connection& connection, std::string_view account,
                                                     std::string_view mailbox, std::uint32_t uid_validity,
                                                     const domain::model::MailMessage& message, std::int64_t now_ms);
// One transaction; kNotMemberText when the key is not a member of the run.
[[nodiscard]] Result<void> record_review_body(sqlite::Connection& connection, std::string_view run_id,
                                              std::string_view key, const ReviewBodyOutcome& outcome,
                                              std::int64_t now_ms);
// One transaction over the batch: member rows whose header came get it (and
// lose a header-read failure), member rows without a message whose header
// did not come are marked missing.
[[nodiscard]] Result<void> record_review_headers(sqlite::Connection& connection, std::string_view run_id,
                                                 std::string_view account, std::string_view mailbox,
                                                 std::uint32_t uid_validity, const std::vector<std::uint32_t>& uids,
                                                 const std::vector<domain::model::MailMessage>& headers,
                                                 std::int64_t now_ms);
// Whether the row was pending or failed, had a message or header, and is now
// working for the run.
[[nodiscard]] Result<bool> claim_mail_analysis(sqlite::Connection& connection, std::string_view key,
                                               std::string_view run_id);
// Writes the result only while the run holds the claim, and releases it.
[[nodiscard]] Result<void> finish_mail_analysis(sqlite::Connection& connection, std::string_view key,
                                                std::string_view run_id, const AnalysisOutcome& outcome);
// Fails a pending or failed row; other states stay.
[[nodiscard]] Result<void> fail_mail_analysis(sqlite::Connection& connection, std::string_view key,
                                              std::string_view error);
// The stored analysis; an unknown key and an unreadable text are errors.
[[nodiscard]] Result<std::optional<domain::model::Analysis>> load_mail_analysis(sqlite::Connection& connection,
                                                                                std::string_view key);
// Caches `localized` when the row's analysis and message are still those the
// caller started from; false (nothing written) otherwise.
[[nodiscard]] Result<bool> store_localized_analysis(sqlite::Connection& connection, std::string_view key,
                                                    const domain::model::Analysis& localized,
                                                    std::string_view base_analysis, std::string_view base_message);
[[nodiscard]] Result<bool> is_review_member(sqlite::Connection& connection, std::string_view run_id,
                                            std::string_view key);

[[nodiscard]] boost::asio::awaitable<Result<std::string>> store_mail_message(const Database& db, std::string account,
                                                                             std::string mailbox,
                                                                             std::uint32_t uid_validity,
                                                                             domain::model::MailMessage message);
[[nodiscard]] boost::asio::awaitable<Result<void>> record_review_body(const Database& db, std::string run_id,
                                                                      std::string key, ReviewBodyOutcome outcome);
[[nodiscard]] boost::asio::awaitable<Result<void>> record_review_headers(
    const Database& db, std::string run_id, std::string account, std::string mailbox, std::uint32_t uid_validity,
    std::vector<std::uint32_t> uids, std::vector<domain::model::MailMessage> headers);
[[nodiscard]] boost::asio::awaitable<Result<bool>> claim_mail_analysis(const Database& db, std::string key,
                                                                       std::string run_id);
[[nodiscard]] boost::asio::awaitable<Result<void>> finish_mail_analysis(const Database& db, std::string key,
                                                                        std::string run_id, AnalysisOutcome outcome);
[[nodiscard]] boost::asio::awaitable<Result<void>> fail_mail_analysis(const Database& db, std::string key,
                                                                      std::string error);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<domain::model::Analysis>>> load_mail_analysis(
    const Database& db, std::string key);
[[nodiscard]] boost::asio::awaitable<Result<bool>> store_localized_analysis(const Database& db, std::string key,
                                                                            domain::model::Analysis localized,
                                                                            std::string base_analysis,
                                                                            std::string base_message);
[[nodiscard]] boost::asio::awaitable<Result<bool>> is_review_member(const Database& db, std::string run_id,
                                                                    std::string key);

}  // namespace vurn::storage::db_mail_review

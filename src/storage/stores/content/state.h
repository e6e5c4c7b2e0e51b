#pragma once
// The content state of a job: the stage its content work is in for the
// running summary attempt, and the full translation of its mail body, whose
// passes hold a claim token alive for kClaimLeaseMs after their last
// heartbeat. Every write compares the caller's attempt, input key or token
// with the job inside the same body, so stale work changes nothing.

#include "domain/error.h"
#include "domain/model/mail_presentation.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_content {

inline constexpr std::int64_t kClaimLeaseMs = 90'000;
inline constexpr std::uint32_t kMaxTranslationPasses = 3;
inline constexpr std::int64_t kTranslationRetryDelayMs = 30'000;
inline constexpr const char* kTranslationRunningText = "全文正在翻译，请稍候";

struct TranslationReport {
  std::vector<domain::model::MailPresentation> mail_presentations;  // the translated presentations
  std::optional<std::string> error;                                  // the pass failed
  bool retry_allowed = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// Row functions, inside the caller's job.
// Enters `stage` for the attempt; a new input key drops every cached step of
// the job and its whole content state. kStaleContentWorkText when the job is
// sender-only or no longer runs the attempt.
[[nodiscard]] Result<void> reset_content(sqlite::Connection& connection, std::string_view job_id,
                                         std::string_view attempt_id, std::string_view input_key,
                                         std::string_view stage, std::int64_t now_ms);
// The claim token, or none when no pass may start at `now_ms`.
[[nodiscard]] Result<std::optional<std::string>> claim_translation(sqlite::Connection& connection,
                                                                   std::string_view job_id, std::string_view input_key,
                                                                   std::string_view translation_key,
                                                                   std::int64_t now_ms);
[[nodiscard]] Result<bool> set_translation_scope(sqlite::Connection& connection, std::string_view job_id,
                                                 std::string_view input_key, std::string_view claim,
                                                 bool scope_complete);
[[nodiscard]] Result<bool> finish_content(sqlite::Connection& connection, std::string_view job_id, std::string_view input_key,
                            std::string_view claim, const TranslationReport& report, std::int64_t now_ms);
[[nodiscard]] Result<void> restart_translation(sqlite::Connection& connection, std::string_view job_id,
                                               std::int64_t now_ms);
// Every unfinished or failed translation back to "pending"; the first failing
// write ends it, the jobs written before stay written.
[[nodiscard]] Result<void> requeue_translations(sqlite::Connection& connection);

// One job each.
[[nodiscard]] boost::asio::awaitable<Result<void>> reset_content(const Database& db, std::string job_id,
                                                                 std::string attempt_id, std::string input_key,
                                                                 std::string stage);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> claim_translation(
    const Database& db, std::string job_id, std::string input_key, std::string translation_key, std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<bool>> set_translation_scope(const Database& db, std::string job_id,
                                                                         std::string input_key, std::string claim,
                                                                         bool scope_complete);
[[nodiscard]] boost::asio::awaitable<Result<bool>> finish_content(const Database& db, std::string job_id, std::string input_key,
                                                    std::string claim, TranslationReport report);
[[nodiscard]] boost::asio::awaitable<Result<void>> restart_translation(const Database& db, std::string job_id);
[[nodiscard]] boost::asio::awaitable<Result<void>> requeue_translations(const Database& db);

}  // namespace vurn::storage::db_content

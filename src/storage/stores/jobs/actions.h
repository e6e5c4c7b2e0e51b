#pragma once
// The job and player action bodies: what the user's job actions (play,
// replay, skip, retry, snooze, cancel), the player actions (pause, resume,
// stop, skip), the end of a playback and the source-rule re-check do to the
// stored job. All but the summary retry are change rules of the job update
// transaction; the retry has a transaction of its own of the same shape.

#include "domain/error.h"
#include "storage/stores/jobs/update.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

inline constexpr const char* kSourceRulesChangedReason = "来源规则已改变，等待重新核验";
inline constexpr const char* kManualPauseReason = "手动暂停";
inline constexpr const char* kAlreadyHandledText = "事项已处理，请使用重播";
inline constexpr const char* kOnlyOpenRemindersText = "仅可延后未完成的提醒";
inline constexpr const char* kRetryExpiredText = "此播报已过期，不能重试";
inline constexpr const char* kRetryEndedText = "已处理或结束的记录不能重试，请使用重播";
inline constexpr const char* kRetryMailReloadText = "正在重新读取原文，请稍候";
inline constexpr const char* kRetryBusyText = "AI 正在整理，请等待本次请求结束";
inline constexpr const char* kRetryStateText = "当前状态不能重试";

// The rules, each deciding on the loaded job alone.
ChangeRule recheck_source_rules_rule();
ChangeRule cancel_rule();
ChangeRule set_status_rule(domain::model::JobStatus status);
ChangeRule set_event_ids_rule(std::vector<std::string> event_ids);
ChangeRule queue_now_rule();  // rejects with kAlreadyHandledText
ChangeRule postpone_reminder_rule(std::int64_t ready_at);  // rejects with kOnlyOpenRemindersText
ChangeRule pause_held_rule();
ChangeRule pause_playing_rule();
ChangeRule resume_paused_rule();
ChangeRule end_held_rule(domain::model::JobStatus status);
ChangeRule requeue_after_playback_rule(std::string wait_reason);

// An open, unhandled job the player held goes back to be checked again.
[[nodiscard]] boost::asio::awaitable<Result<void>> recheck_source_rules(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> mark_job_cancelled(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> set_job_status(const Database& db, std::string id,
                                                                  domain::model::JobStatus status);
[[nodiscard]] boost::asio::awaitable<Result<void>> set_job_event_ids(const Database& db, std::string id,
                                                                     std::vector<std::string> event_ids);
[[nodiscard]] boost::asio::awaitable<Result<void>> queue_job_now(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> postpone_reminder(const Database& db, std::string id,
                                                                     std::int64_t ready_at);
[[nodiscard]] boost::asio::awaitable<Result<void>> pause_held_job(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> pause_playing_job(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> resume_paused_job(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> end_held_job(const Database& db, std::string id,
                                                                domain::model::JobStatus status);
[[nodiscard]] boost::asio::awaitable<Result<void>> requeue_after_playback(const Database& db, std::string id,
                                                                          std::string wait_reason);

// The body of the summary retry, with `requested_at` the caller's time: the
// job is summarised (or spoken) afresh, or the retry is refused with one of
// the kRetry texts and nothing changes. A "pending_summary" job with neither
// an attempt nor an error is left as it is.
[[nodiscard]] Result<void> request_summary_retry_body(sqlite::Connection& connection, std::string_view id,
                                                      std::int64_t requested_at);
[[nodiscard]] boost::asio::awaitable<Result<void>> request_summary_retry(const Database& db, std::string id,
                                                                         std::int64_t requested_at);

}  // namespace vurn::storage::db_jobs

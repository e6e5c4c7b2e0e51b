#pragma once
// The user's record operations on one stored job: reading it as the user may
// see it, marking it handled, and deleting, archiving or
// restoring it. Each async form is one job on the database thread; each
// writing body runs in one transaction of its own.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

inline constexpr const char* kJobHiddenByMailText = "此记录已按邮件类型隐藏，原始邮件仍保留";
inline constexpr const char* kHandledWaitReason = "已处理，停止自动播报；音频未完整播放";
inline constexpr const char* kRecordStillOpenText = "请先停止播报，再归档或删除记录";
inline constexpr const char* kRecordDeletedText = "记录已删除";
inline constexpr const char* kUnknownRecordOperationText = "未知记录操作";

// The job as it is shown and spoken; kJobHiddenByMailText when mail
// visibility hides all of it.
[[nodiscard]] Result<domain::model::Job> load_visible_job(sqlite::Connection& connection, std::string_view id,
                                                          std::int64_t now_ms);
// Sets the job's and its events' handled flag; a job that becomes handled
// while open stops with kHandledWaitReason.
[[nodiscard]] Result<void> set_job_handled(sqlite::Connection& connection, std::string_view id, bool handled,
                                           std::int64_t now_ms);
// "delete", "archive" or "restore" of a job that is no longer spoken.
[[nodiscard]] Result<void> apply_record_operation(sqlite::Connection& connection, std::string_view id,
                                                  std::string_view operation, std::int64_t now_ms);

// One job each, at the current time.
[[nodiscard]] boost::asio::awaitable<Result<domain::model::Job>> load_visible_job(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> set_job_handled(const Database& db, std::string id, bool handled);
[[nodiscard]] boost::asio::awaitable<Result<void>> apply_record_operation(const Database& db, std::string id,
                                                                          std::string operation);

}  // namespace vurn::storage::db_jobs

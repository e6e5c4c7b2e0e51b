#pragma once
// The recovery of mails whose live classification a stop cut off or left
// uncertain: whether a mail still needs it, and storing its analysis, its
// visibility and final decision together, cancelling the job that waits for
// it when nothing of the job stays visible.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/analysis.h"
#include "domain/model/event_record.h"
#include "domain/model/mail_message.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail {

inline constexpr const char* kRecoveryJobChangedText = "整理任务已更新，旧分类已停止";
inline constexpr const char* kRecoverySourceOffText = "邮件来源已停用，旧分类已停止";
inline constexpr const char* kRecoveryNoIdentityText = "邮件缺少原文身份";
inline constexpr const char* kRecoveryBusyText = "邮件正在由其他整理任务处理，请稍后重试";
inline constexpr const char* kMailFilteredReason = "邮件已分类过滤，原文保留在邮箱记录中";

struct LiveMailRecovery {
  domain::model::Analysis analysis;
  std::string job_id;
  std::string attempt_id;
  domain::model::EventRecord event;
};

// The mail of a stored event: its title, and the sender line of its body.
domain::model::MailMessage mail_message_from_event(const domain::model::EventRecord& event);

[[nodiscard]] Result<bool> live_mail_recovery_pending(sqlite::Connection& connection, std::string_view key);
[[nodiscard]] boost::asio::awaitable<Result<bool>> live_mail_recovery_pending(const Database& db, std::string key);

// True when the job was cancelled because none of its events stays visible.
[[nodiscard]] Result<bool> finish_live_mail_recovery(sqlite::Connection& connection, const LiveMailRecovery& recovery,
                                                     std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<bool>> finish_live_mail_recovery(const Database& db,
                                                                             LiveMailRecovery recovery);

}  // namespace vurn::storage::db_mail

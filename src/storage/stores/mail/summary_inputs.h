#pragma once
// The re-read mails of mail summaries, one per job and event, and the three
// steps that carry a job through a re-read: begin marks the job under a new
// reload id, the caller reads the mail outside the database, and complete or
// fail act only while the job still carries that mark.
//
//   auto ticket = co_await begin_mail_reload(db, job_id, event_id, now);
//   ... read the mail ...
//   auto queued = co_await complete_mail_reload(db, *ticket, mail, now);

#include "domain/error.h"
#include "domain/model/event_record.h"
#include "domain/model/mail_message.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <tuple>
#include <string_view>
#include <utility>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail {

// Start-up step: creates `mail_summary_inputs`.
[[nodiscard]] Result<void> ensure_mail_summary_inputs_table(sqlite::Connection& connection);

// The job's events with each stored re-read mail put in place of the event's
// subject, body and date (a missing date is filled from the mail ledger), and
// whether any was put in. Reads only.
using SummaryEvents = std::pair<std::vector<domain::model::EventRecord>, bool>;
[[nodiscard]] Result<SummaryEvents> apply_mail_summary_inputs_body(sqlite::Connection& connection,
                                                                   std::string_view job_id,
                                                                   std::vector<domain::model::EventRecord> events);
[[nodiscard]] boost::asio::awaitable<Result<SummaryEvents>> apply_mail_summary_inputs(
    const Database& db, std::string job_id, std::vector<domain::model::EventRecord> events);

inline constexpr const char* kReloadNotNeededText = "此记录无需重新整理；已播报或处理的消息不会重新入队";
inline constexpr const char* kReloadRunningText = "正在重新读取原文，请稍候";
inline constexpr const char* kReloadSummaryBusyText = "AI 正在整理，请等待本次请求结束";
inline constexpr const char* kReloadEventNotInJobText = "消息不属于此播报记录";
inline constexpr const char* kReloadNoLocationText = "旧邮件缺少服务器定位信息，请在邮箱中查看";
inline constexpr const char* kReloadScopeChangedText = "邮箱账号或文件夹已改变，请重新检查范围";
inline constexpr const char* kReloadUnusableText = "重读的邮件身份或正文不可用，未发起 AI 整理";
inline constexpr const char* kReloadFailedErrorText = "原文重读失败，未发起新的 AI 请求";
inline constexpr const char* kReloadInProgressReason = "mail_refresh_in_progress";
inline constexpr const char* kReloadQueuedReason = "summary_queued_after_reload";
inline constexpr const char* kReloadNeedsAttentionReason = "summary_needs_attention";

// What begin_mail_reload hands out and the later steps check the job against.
struct MailReloadTicket {
  std::string job_id;
  std::string event_id;
  std::string reload_id;  // UUID v4 text; the job's mail_reload_id meanwhile
  std::vector<std::string> event_ids;  // the job's, when the reload began
  std::string mail_key;   // the event's mail_identity
  std::string text;       // the job's, when the reload began
};

// (account, uid_validity, uid) of the first row of `statement`, a statement
// of one parameter bound to `mail_key`; both numbers must be unsigned 32-bit.
using MailIdentityRow = std::tuple<std::string, std::uint32_t, std::uint32_t>;
[[nodiscard]] Result<MailIdentityRow> mail_identity_row(sqlite::Statement& statement, std::string_view mail_key);

// Checks that the job may be summarised again from its re-read mail and
// marks it as re-reading. Writes nothing unless it answers a ticket.
[[nodiscard]] Result<MailReloadTicket> begin_mail_reload_body(sqlite::Connection& connection, std::string_view job_id,
                                                              std::string_view event_id, std::int64_t now_ms);
// In one transaction: stores the re-read mail and queues the job for a new
// summary (true), or nothing when the job changed since the ticket (false).
[[nodiscard]] Result<bool> complete_mail_reload_body(sqlite::Connection& connection, const MailReloadTicket& ticket,
                                                     const domain::model::MailMessage& mail, std::int64_t now_ms);
// Records a failed re-read on a job that still carries `reload_id` and is
// "failed" or "pending_summary"; changes nothing otherwise.
[[nodiscard]] Result<void> fail_mail_reload_body(sqlite::Connection& connection, std::string_view job_id,
                                                 std::string_view reload_id, std::string_view error,
                                                 std::int64_t now_ms);

[[nodiscard]] boost::asio::awaitable<Result<MailReloadTicket>> begin_mail_reload(const Database& db, std::string job_id,
                                                                                 std::string event_id,
                                                                                 std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<bool>> complete_mail_reload(const Database& db, MailReloadTicket ticket,
                                                                        domain::model::MailMessage mail,
                                                                        std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<void>> fail_mail_reload(const Database& db, std::string job_id,
                                                                    std::string reload_id, std::string error,
                                                                    std::int64_t now_ms);

}  // namespace vurn::storage::db_mail

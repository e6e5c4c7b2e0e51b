#pragma once
// Past mail of a mailbox, read in separate short steps on sessions of their
// own: the search of a date range gives the UIDs and the UIDVALIDITY; the
// later steps (headers, full mails, one mail again) refuse to read when the
// mailbox's UIDVALIDITY is no longer the one the search saw. Every step opens
// the folder with EXAMINE, fetches with BODY.PEEK and runs inside the stage
// wrapper with its label. On the session's worker thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/mail_cursor.h"
#include "domain/model/mail_message.h"
#include "integrations/mail/new_mail_watch.h"
#include "integrations/mail_protocol/imap_session.h"

namespace vurn::integrations::mail::history {

inline constexpr std::size_t kMaxRangeMessages = 5000;
inline constexpr std::size_t kHeaderBatch = 50;

inline constexpr const char* kNoValidUidValidityText = "邮箱没有提供有效的UIDVALIDITY";
inline constexpr const char* kRangeTooLargeText = "范围内超过5000封邮件，请缩小日期范围；尚未读取正文或调用AI";
inline constexpr const char* kRangeVersionChangedText = "邮箱版本已改变，请重新检查范围";
inline constexpr const char* kNoHeaderText = "服务器没有返回邮件头，请重试";
inline constexpr const char* kHeaderOverBoundText = "邮件头超过读取上限，无法完整读取标题";
inline constexpr const char* kReadVersionChangedText = "邮箱版本已改变，请重新检查日期范围；没有修改实时游标";
inline constexpr const char* kMailRemovedText = "邮件已从服务器移除，无法加载正文";

// The label of a failed UID SEARCH inside a range check.
inline constexpr std::string_view kSearchCommandLabel = "历史邮件查询";
// The label of a failed UID FETCH of headers.
inline constexpr std::string_view kHeaderCommandLabel = "读取邮件标题";

struct HistoryRange {
  std::vector<std::uint32_t> uids;  // ascending
  std::uint32_t uid_validity = 0;   // never 0

  friend bool operator==(const HistoryRange&, const HistoryRange&) = default;
};

// The UIDs of `mailbox` whose internal date is on or after `since` and
// before `before` (IMAP dates such as 01-Jan-2026).
Result<HistoryRange> imap_search_history(std::string_view stage, mail_protocol::ImapSession& session,
                                         std::string_view mailbox, std::string_view since, std::string_view before);

// Subject, sender and date (empty bodies) of the answered UIDs, fetched in
// batches of 50; an expunged UID has no record.
Result<std::vector<domain::model::MailMessage>> imap_fetch_headers(std::string_view stage,
                                                                   mail_protocol::ImapSession& session,
                                                                   std::string_view mailbox,
                                                                   std::uint32_t uid_validity,
                                                                   const std::vector<std::uint32_t>& uids);

// The mails still on the server, in the order of `uids`.
Result<std::vector<domain::model::MailMessage>> imap_read_history(std::string_view stage,
                                                                  mail_protocol::ImapSession& session,
                                                                  std::string_view mailbox,
                                                                  std::uint32_t uid_validity,
                                                                  const std::vector<std::uint32_t>& uids);

// One mail again; kMailRemovedText when the server no longer has it.
Result<domain::model::MailMessage> imap_reread_message(std::string_view stage, mail_protocol::ImapSession& session,
                                                       std::string_view mailbox, std::uint32_t uid_validity,
                                                       std::uint32_t uid);

// imap_new_mail_baseline as the stage `stage`.
Result<BaselineResult> guarded_new_mail_check(std::string_view stage, mail_protocol::ImapSession& session,
                                              std::string_view folder,
                                              const std::optional<domain::model::MailCursor>& cursor,
                                              std::optional<std::uint32_t> pass_over = std::nullopt);

}  // namespace vurn::integrations::mail::history

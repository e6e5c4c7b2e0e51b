#pragma once
// The new-mail watch: imap_idle_wait waits with IDLE, for a bounded time,
// until the server signals a change in the source's primary folder;
// imap_new_mail_baseline compares the folder's UIDVALIDITY and UIDNEXT with
// the stored cursor and fetches at most 50 mails that arrived since. Neither
// keeps state. On the session's worker thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/mail_config.h"
#include "domain/model/mail_cursor.h"
#include "domain/model/mail_message.h"
#include "integrations/mail_protocol/imap_session.h"
#include "integrations/mail_protocol/refresh_registry.h"

namespace vurn::integrations::mail {

inline constexpr std::size_t kMailsPerPass = 50;
inline constexpr std::uint32_t kSearchWindow = 1000;

inline constexpr const char* kNoUidValidityText = "IMAP server did not supply a valid UIDVALIDITY";
inline constexpr const char* kBaselineFailedText = "Could not establish the IMAP new-message baseline";
inline constexpr const char* kNoMessageUidText = "IMAP server did not supply a message UID";
inline constexpr const char* kUidNextBackwardsText =
    "IMAP UIDNEXT moved backwards without a UIDVALIDITY change; collection is paused until the server state is "
    "consistent";
inline constexpr const char* kUidValidityChangedText =
    "IMAP UIDVALIDITY changed. The mailbox baseline was reset; existing messages were not imported. Only mail "
    "arriving after this new baseline will be collected.";

enum class IdleOutcome { timed_out, mailbox_changed, idle_unsupported };

// Waits up to `wait_seconds` in the primary folder of `config`, as `stage`.
Result<IdleOutcome> imap_idle_wait(std::string_view stage, const mail_protocol::RefreshRegistration& registration,
                                   mail_protocol::ImapSession& session, const domain::model::MailConfig& config,
                                   std::uint64_t wait_seconds);

// A mail whose own content could not be fetched (not the connection's
// failure). When it stopped the pass, nothing of the pass is kept and the
// cursor stays before it; when it was passed over, the pass went on past it.
struct UnreadableMail {
  std::uint32_t uid = 0;
  std::string text;  // the fetch's error text
  bool passed_over = false;
};

struct BaselineResult {
  std::vector<domain::model::MailMessage> messages;  // ascending UID, at most 50
  std::optional<std::string> notice;                 // only after a UIDVALIDITY change
  std::uint32_t uid_validity = 0;
  std::uint32_t last_uid = 0;
  bool has_idle = false;
  bool baseline_reset = false;
  bool more_pending = false;
  std::optional<UnreadableMail> unreadable;
};

// The mail of `folder` since `cursor`, and the new cursor. A mail whose
// content cannot be fetched stops the pass, as `unreadable`; when it is
// `pass_over` (it stopped earlier passes), it is passed over instead, as if
// it were gone.
Result<BaselineResult> imap_new_mail_baseline(mail_protocol::ImapSession& session, std::string_view folder,
                                              const std::optional<domain::model::MailCursor>& cursor,
                                              std::optional<std::uint32_t> pass_over = std::nullopt);

}  // namespace vurn::integrations::mail

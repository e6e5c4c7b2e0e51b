#pragma once
// What the mail client derives from a mail source's configuration: the
// account and folder digests, the check that a stored mail still belongs to
// a configuration, and the cursor's text and row key. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/mail_config.h"
#include "domain/model/mail_cursor.h"

namespace vurn::integrations::mail {

// The one text of every identity mismatch; it names nothing of the mail.
inline constexpr const char* kMailScopeChangedText = "邮箱账号或文件夹已改变，请重新检查范围";

// Lower-case hex SHA-256 of [host in ASCII lower case, port, username]: the
// `account` of every mail ledger row.
std::string mail_account_digest(const domain::model::MailConfig& config);

// Lower-case hex SHA-256 of [host in full Unicode lower case, port, username,
// mailbox], for a configuration of one folder (config_for_folder).
std::string mail_folder_digest(const domain::model::MailConfig& config);

// The identity a mail ledger row is stored under.
struct MailItemIdentity {
  std::string account;
  std::string mailbox;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

// Nothing when the item's account, folder and key belong to `config`, else
// kMailScopeChangedText.
Result<void> check_mail_item_identity(const domain::model::MailConfig& config,
                                      std::string_view item_key, const MailItemIdentity& item);

// {"uid_validity":N,"last_uid":N}.
std::string encode_mail_cursor(const domain::model::MailCursor& cursor);

// The `meta` key of a folder's cursor row: "mail_cursor:" + source id + ":" +
// the folder digest of `folder_config`.
std::string mail_cursor_key(const domain::model::MailConfig& folder_config);

}  // namespace vurn::integrations::mail

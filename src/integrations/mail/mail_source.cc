#include "integrations/mail/mail_source.h"

#include <algorithm>

#include "domain/json/text_writer.h"
#include "domain/json/value.h"
#include "domain/model/mail_account.h"
#include "domain/operation/fingerprint.h"
#include "domain/text/case_mapping.h"

namespace vurn::integrations::mail {

namespace json = domain::json;
using domain::model::MailConfig;

std::string mail_account_digest(const MailConfig& config) {
  return domain::model::mail_account_identity(config.host, config.port, config.username);
}

std::string mail_folder_digest(const MailConfig& config) {
  const json::Value parts(json::Array{json::Value(domain::text::unicode_lowercase(config.host)),
                                      json::Value(std::uint64_t{config.port}),
                                      json::Value(config.username), json::Value(config.mailbox)});
  return domain::operation::sha256_hex(json::to_text(parts));
}

Result<void> check_mail_item_identity(const MailConfig& config, std::string_view item_key,
                                      const MailItemIdentity& item) {
  const std::string account = mail_account_digest(config);
  const std::vector<std::string> folders = domain::model::mail_folder_list(config);
  const bool folder_listed = std::ranges::any_of(folders, [&](const std::string& folder) {
    return domain::model::mail_folder_name_matches(folder, item.mailbox);
  });
  if (account != item.account || !folder_listed ||
      domain::model::mail_ledger_key(account, item.mailbox, item.uid_validity, item.uid) != item_key) {
    return fail(kMailScopeChangedText);
  }
  return {};
}

std::string encode_mail_cursor(const domain::model::MailCursor& cursor) {
  return json::to_text(cursor);
}

std::string mail_cursor_key(const MailConfig& folder_config) {
  return "mail_cursor:" + folder_config.id + ":" + mail_folder_digest(folder_config);
}

}  // namespace vurn::integrations::mail

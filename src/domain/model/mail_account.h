#pragma once
// The identities under which reviewed mail is kept in the mail ledger.
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace vurn::domain::model {

// The lower-case hex SHA-256 of the compact JSON text of
// [host in ASCII lower case, port, username].
std::string mail_account_identity(std::string_view host, std::uint16_t port,
                                  std::string_view username);

// "username · host:port", the account as shown to the user.
std::string mail_account_label(std::string_view username, std::string_view host,
                               std::uint16_t port);

// A mail's ledger key: the lower-case hex SHA-256 (64 characters) of the
// compact JSON text of [account, mailbox, uid_validity, uid], with a mailbox
// of "inbox" in any letter case written "INBOX".
std::string mail_ledger_key(std::string_view account, std::string_view mailbox,
                            std::uint32_t uid_validity, std::uint32_t uid);

}  // namespace vurn::domain::model

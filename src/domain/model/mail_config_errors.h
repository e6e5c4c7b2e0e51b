#pragma once
// The failure texts of validate_mail_config, one per check, in the order the
// checks run.

namespace vurn::domain::model {

inline constexpr const char* kMailConfigRequiredText = "Mail source ID, host, username, and mailbox are required";
inline constexpr const char* kMailAuthModeText = "IMAP auth_mode must be password or xoauth2";
inline constexpr const char* kMailHostPortText = "IMAP host or TLS port is invalid";
inline constexpr const char* kMailLoginText = "IMAP username or mailbox is invalid";
inline constexpr const char* kMailSecretEnvText = "Mail secret environment variable must use an VURN_ name";

}  // namespace vurn::domain::model

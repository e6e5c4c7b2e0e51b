#pragma once
// MailConfig: the connection settings of a mail source, held as the `config`
// object of a source of kind "mail". Its JSON text is hashed into the mail
// configuration fingerprint, so its exact bytes (key order, the two keys left
// out when empty) are fixed. Readers check only types; validate_mail_config
// checks a configuration before the mail client uses it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/model/credential_mode.h"
#include "domain/model/source.h"

namespace vurn::domain::model {

struct MailConfig {
  std::string id;  // the mail source's id
  std::string host;
  std::uint16_t port = 993;
  std::string username;
  std::string mailbox = "INBOX";  // one or more names; see mail_folder_list
  std::string secret_env = "VURN_IMAP_PASSWORD";
  CredentialModeText credential_mode = CredentialMode::managed;
  std::string credential_id;  // left out when empty
  std::string auth_mode;      // "password", "xoauth2"; left out when empty

  // Whether a session of `folder_config` (one folder) still belongs to this
  // configuration: same server and login, same kind of authentication, and
  // its folder among this configuration's folders. Secrets are not compared.
  bool covers(const MailConfig& folder_config) const;

  friend bool operator==(const MailConfig&, const MailConfig&) = default;
};

inline constexpr std::size_t kMaxMailFolders = 10;

// The folders of a mail source: `mailbox` split at line feeds, commas and
// full-width commas, each name trimmed, empty names and repeats dropped, at
// most kMaxMailFolders names in their order of appearance.
std::vector<std::string> mail_folder_list(const MailConfig& config);

// The first folder, or "INBOX" when there is none.
std::string primary_mail_folder(const MailConfig& config);

// Equal once trimmed, or both "inbox" in any ASCII case.
bool mail_folder_name_matches(std::string_view a, std::string_view b);

// A copy of `config` whose mailbox is the one `folder`.
MailConfig config_for_folder(const MailConfig& config, std::string_view folder);

// Nothing, or the first failing check's text.
Result<void> validate_mail_config(const MailConfig& config);

// Looks up the secret a configuration names; empty text when it cannot be
// resolved.
using MailSecretResolver = std::function<std::string(const MailConfig&)>;

// Lower-case hex SHA-256 of the configuration's JSON text, ":" and its secret.
// A `config` that does not read as a MailConfig counts as the default one.
std::string mail_config_fingerprint(const Source& source, const MailSecretResolver& resolve);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::MailConfig> : RecordDefaults {
  using T = vurn::domain::model::MailConfig;
  static constexpr std::string_view name = "MailConfig";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("host", &T::host),
      field("port", &T::port),
      field("username", &T::username),
      field("mailbox", &T::mailbox),
      field("secret_env", &T::secret_env),
      field("credential_mode", &T::credential_mode),
      field("credential_id", &T::credential_id, Presence::kDefaulted, WriteRule::kSkipIfEmpty),
      field("auth_mode", &T::auth_mode, Presence::kDefaulted, WriteRule::kSkipIfEmpty),
  };
};

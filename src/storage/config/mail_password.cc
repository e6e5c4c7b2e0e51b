/*
 * Picks the password of a mail account: a non-blank value of the account's own variable wins over
 * the stored secret, which accounts in reference mode never reach.
 */
#include "storage/config/mail_password.h"

#include "storage/config/secrets.h"

namespace vurn::storage {

Result<std::string> mail_password(const Environment* env, const domain::model::MailConfig& account) {
  if (!account.secret_env.empty()) {
    if (auto value = env_value_nonblank(env, account.secret_env)) return std::move(*value);
  }
  if (account.credential_mode == domain::model::CredentialMode::reference) return fail(kMailReferenceUnsetText);
  const std::string name = "mail:" + (account.credential_id.empty() ? account.id : account.credential_id);
  auto stored = read_secret(env, name);
  if (!stored) return std::unexpected(stored.error());
  // The outer result carries a failed lookup, the inner optional a credential without a value.
  if (!*stored) return fail(kMailPasswordMissingText);
  return std::move(**stored);
}

}  // namespace vurn::storage

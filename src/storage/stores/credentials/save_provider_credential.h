#pragma once
// Saving or removing one provider credential: the value goes to the
// protected environment document (with the key's origin variable where the
// credential has one), its new revision and any settings change to the
// database and config.toml, all or nothing. The document is written first
// and published to the running environment only after the commit; a failed
// commit puts both files back. No text here carries the value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/model/settings.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/credentials/provider_credential_states.h"

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_credentials {

inline constexpr const char* kInvalidProviderCredentialText = "Invalid provider credential; contents hidden";
inline constexpr const char* kLaunchEnvironmentCredentialText = "Credential is controlled by the launch environment";
inline constexpr std::size_t kMaxProviderCredentialBytes = 32768;

// What happens to the credential's origin variable.
struct OriginBinding {
  enum class Kind { keep, remove, set };
  Kind kind = Kind::keep;
  std::string origin;  // for `set`

  static OriginBinding keep() { return {}; }
  static OriginBinding remove() { return {Kind::remove, {}}; }
  static OriginBinding set(std::string origin) { return {Kind::set, std::move(origin)}; }
};

struct CredentialSave {
  std::string name;                  // a slot or a per-origin MiniMax name
  std::optional<std::string> value;  // none removes the credential
  std::optional<std::uint64_t> expected_revision;
  OriginBinding origin;
  std::optional<domain::model::Settings> settings;  // stored in the same transaction
};

// At most 32,768 bytes, nothing below U+0020 and nothing from U+007F to
// U+009F; else kInvalidProviderCredentialText.
[[nodiscard]] Result<void> check_provider_credential_value(std::string_view value);

// The job body: one transaction.
[[nodiscard]] Result<SecretState> save_provider_credential_body(sqlite::Connection& connection, ConfigStore& store,
                                                                const CredentialSave& save);

// Checks the name, the store and the value before any job is sent.
[[nodiscard]] boost::asio::awaitable<Result<SecretState>> save_provider_credential(const Database& db,
                                                                                   CredentialSave save);

}  // namespace vurn::storage::db_credentials

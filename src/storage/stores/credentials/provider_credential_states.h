#pragma once
// Provider credential states: for each AI, speech and calendar credential
// slot, whether a value is configured, where it comes from and its
// configuration revision. Reading a state has effects: an observed change
// of (origin, value) raises the credential's revision and re-derives the
// token hash of every webhook source that reads the variable. Values never
// enter the database: it keeps a revision and a fingerprint keyed with the
// installation's revision key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/json/value.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_credentials {

inline constexpr const char* kManagedProviderStorageUnavailableText = "Managed provider storage unavailable";

// The slots, in the order the states operation visits them.
inline constexpr std::array<std::string_view, 8> kProviderCredentialSlots = {
    "minimax",     "minimax_cn", "minimax_global",   "minimax_custom",
    "tts_openai",  "summary",    "summary_fallback", "calendar_ics",
};

struct SecretState {
  bool configured = false;
  std::string origin;  // "process_env", "env_file" or "missing"
  std::uint64_t revision = 0;
  std::optional<std::uint64_t> settings_revision;  // set by credential writes only
  bool mail_changed = false;                       // never serialized

  friend bool operator==(const SecretState&, const SecretState&) = default;
};

// The state of credential `name` for the value and origin looked up, inside
// the caller's transaction.
[[nodiscard]] Result<SecretState> credential_state(sqlite::Connection& connection, const ConfigStore& store,
                                                   std::string_view name, const std::optional<std::string>& value,
                                                   std::optional<std::string_view> origin);
// The slot's state and its current value (which writers expect), inside the
// caller's transaction.
[[nodiscard]] Result<std::pair<SecretState, std::optional<std::string>>> credential_slot_state(
    sqlite::Connection& connection, const ConfigStore& store, std::string_view name);

// {"_mail_changed": bool, "<slot>": {"configured", "origin", "revision"}, ...}
// after refreshing every mail source's credential binding; one transaction,
// all slots or nothing.
[[nodiscard]] Result<domain::json::Value> provider_credential_states_body(sqlite::Connection& connection,
                                                                          const ConfigStore& store);
// Fails at once, sending nothing, without a configuration store.
[[nodiscard]] boost::asio::awaitable<Result<domain::json::Value>> provider_credential_states(const Database& db);

// The state of the MiniMax key that applies to `endpoint`, stored under the
// per-origin credential `name`: {"configured", "destination_origin",
// "origin", "revision"}; one transaction.
[[nodiscard]] Result<domain::json::Value> minimax_site_credential_state_body(sqlite::Connection& connection,
                                                                             const ConfigStore& store,
                                                                             std::string_view endpoint,
                                                                             std::string_view name);
[[nodiscard]] boost::asio::awaitable<Result<domain::json::Value>> minimax_site_credential_state(const Database& db,
                                                                                                std::string endpoint,
                                                                                                std::string name);

}  // namespace vurn::storage::db_credentials

template <>
struct vurn::domain::json::Record<vurn::storage::db_credentials::SecretState> : RecordDefaults {
  using T = vurn::storage::db_credentials::SecretState;
  static constexpr std::string_view name = "SecretState";
  static constexpr auto fields = std::tuple{
      field("configured", &T::configured),
      field("origin", &T::origin),
      field("revision", &T::revision),
      field("settings_revision", &T::settings_revision, Presence::kOptional, WriteRule::kSkipIfUnset),
  };
};

#pragma once
// Configuration fingerprints: what a configuration item is bound to outside
// the database (a mail source's password variable, a credential's value),
// kept in `configuration_fingerprints`. A changed fingerprint raises the
// item's revision as if it had been edited. Row functions, inside the
// calling job's transaction.

#include "domain/error.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class ConfigStore;
}

namespace vurn::storage::db_sources {

inline constexpr std::string_view kMailBindingKind = "mail_binding";
inline constexpr std::string_view kMailBindingLabel = "mail.credential.v1";

// A credential about to change: the new value, or none when it is removed.
struct PendingCredential {
  std::string name;
  std::optional<std::string> value;
};

// Keyed with the store's revision key; covers the source id, the name of its
// password variable (config.secret_env) and that variable's origin and value
// (the pending one when it names that variable).
std::string mail_binding_fingerprint(const ConfigStore& store, const domain::model::Source& source,
                                     const std::optional<PendingCredential>& pending = std::nullopt);

// Stores the binding of a mail source; leaves the revision alone.
[[nodiscard]] Result<void> store_mail_binding_fingerprint(sqlite::Connection& connection, const ConfigStore& store,
                                                          const domain::model::Source& source);

// Compares the bindings of the mail sources (all, or the one with this id)
// with their stored fingerprints; raises the revision of each that moved.
// A first fingerprint is only stored. True when a source changed.
[[nodiscard]] Result<bool> refresh_mail_bindings(sqlite::Connection& connection, const ConfigStore& store,
                                                 const std::optional<std::string>& source_id,
                                                 const std::optional<PendingCredential>& pending = std::nullopt);

// Stores the item's fingerprint and raises its revision when it is new or
// different; the revision afterwards.
[[nodiscard]] Result<std::uint64_t> update_configuration_fingerprint(sqlite::Connection& connection,
                                                                     std::string_view kind, std::string_view id,
                                                                     std::string_view fingerprint);

}  // namespace vurn::storage::db_sources

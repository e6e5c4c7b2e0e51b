#pragma once
// MetaConfig: what the meta operations need of the configuration store when
// the service runs with file configuration: the history password hash of
// "security.json" and the settings of "config.toml". The store implements it;
// the calls run inside a database job and take the store's own locks.

#include "domain/error.h"
#include "domain/model/settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage::db {

class MetaConfig {
 public:
  virtual ~MetaConfig() = default;

  // The stored hash, none when "security.json" holds none; an error when the
  // file is missing or cannot be read.
  [[nodiscard]] virtual Result<std::optional<std::string>> history_password_hash() = 0;
  // Rewrites "security.json" with the new hash.
  [[nodiscard]] virtual Result<void> set_history_protection(std::string_view hash) = 0;
  // The settings of the current configuration snapshot.
  [[nodiscard]] virtual Result<domain::model::Settings> settings() = 0;
};

}  // namespace vurn::storage::db

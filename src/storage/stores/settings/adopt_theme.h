#pragma once
// Taking over the theme a client chose before the settings held one: stored
// once, under the client's settings revision, while config.toml still marks
// the client's theme as pending.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/model/settings.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_settings {

inline constexpr const char* kThemeConflictText =
    "CONFIGURATION_CONFLICT: Settings changed; reload before adopting a legacy theme";

struct ThemeAdoption {
  std::string theme;  // "dark", "light" or "system", checked by the caller
  std::uint64_t expected_revision = 0;
  std::optional<std::string> operation_id;
};

// One transaction: the settings as stored after the adoption, or none when
// no client theme was pending (nothing written).
[[nodiscard]] Result<std::optional<domain::model::Settings>> adopt_legacy_theme_body(sqlite::Connection& connection,
                                                                                     ConfigStore& store,
                                                                                     const ThemeAdoption& adoption);
// None at once, sending no job, without file configuration.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<domain::model::Settings>>> adopt_legacy_theme(
    const Database& db, ThemeAdoption adoption);

}  // namespace vurn::storage::db_settings

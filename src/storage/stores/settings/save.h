#pragma once
// Saving the user's settings under the revision a client read. With file
// configuration the settings go to config.toml (inside the database job,
// before the commit, undone when the job does not commit); without it to
// meta "settings". Every save advances the settings revision and stores the
// effective settings fingerprint in the same transaction. The settings are
// stored as given (the caller has validated them), without overrides.

#include "domain/error.h"
#include "domain/model/settings.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_settings {

struct SettingsSave {
  domain::model::Settings settings;
  // The revision the client read; none skips the conflict check (the
  // service's own saves at start-up).
  std::optional<std::uint64_t> expected_revision;
  // The change named the theme itself: the pending legacy theme is cleared.
  bool theme_explicit = false;
  // notifications_enabled went from false to true with this change.
  bool notifications_enabled_now = false;
  // The control operation the save runs for; the settings become its result.
  std::optional<std::string> operation_id;
};

// The body: one transaction; `store` is null without file configuration.
// Answers the new revision.
[[nodiscard]] Result<std::uint64_t> save_settings_body(sqlite::Connection& connection, ConfigStore* store,
                                                       const SettingsSave& save, std::int64_t now_ms);

// One job on the database thread, with the handle's configuration store.
[[nodiscard]] boost::asio::awaitable<Result<std::uint64_t>> save_settings(const Database& db, SettingsSave save);

}  // namespace vurn::storage::db_settings

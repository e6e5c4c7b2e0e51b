#include "storage/stores/settings/adopt_theme.h"

#include <utility>

#include "storage/config/config_change.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"
#include "storage/stores/credentials/stored_settings_fingerprint.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/settings/effective.h"
#include "storage/stores/settings/revision.h"

namespace vurn::storage::db_settings {

Result<std::optional<domain::model::Settings>> adopt_legacy_theme_body(sqlite::Connection& connection,
                                                                       ConfigStore& store,
                                                                       const ThemeAdoption& adoption) {
  // The change rolls back and puts config.toml back unless it commits.
  auto change = ConfigChange::begin(connection, store);
  if (!change) return std::unexpected(change.error());
  auto current = read_settings_revision(connection);
  if (!current) return std::unexpected(current.error());
  if (*current != adoption.expected_revision) return fail(kThemeConflictText);
  if (!store.client_theme_pending()) return std::optional<domain::model::Settings>{};
  auto point = store.snapshot();
  if (!point) return std::unexpected(point.error());
  domain::model::Settings settings = point->document.settings;
  settings.theme = adoption.theme;
  if (auto problem = settings.validate()) return fail(*problem);
  auto next = advance_settings_revision(connection, *current);
  if (!next) return std::unexpected(next.error());
  if (auto stored = db_credentials::store_settings_fingerprint(connection,
                                                               effective_settings_fingerprint(settings, &store));
      !stored) {
    return std::unexpected(stored.error());
  }
  if (auto recorded = db_operations::record_operation_resource(connection, adoption.operation_id, "settings",
                                                               "singleton", "result");
      !recorded) {
    return std::unexpected(recorded.error());
  }
  if (auto saved = store.save_settings(settings, true); !saved) return std::unexpected(saved.error());
  if (auto committed = change->commit(); !committed) return std::unexpected(committed.error());
  return std::optional<domain::model::Settings>(std::move(settings));
}

boost::asio::awaitable<Result<std::optional<domain::model::Settings>>> adopt_legacy_theme(const Database& db,
                                                                                         ThemeAdoption adoption) {
  std::shared_ptr<ConfigStore> store = db.config_store();
  if (!store) co_return std::optional<domain::model::Settings>{};
  auto body = [store = std::move(store), adoption = std::move(adoption)](sqlite::Connection& connection) {
    return adopt_legacy_theme_body(connection, *store, adoption);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_settings

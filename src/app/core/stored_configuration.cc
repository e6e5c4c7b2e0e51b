#include "app/core/stored_configuration.h"

#include <string>
#include <utility>

#include "storage/stores/meta/values.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::core {

boost::asio::awaitable<Result<storage::StoredConfiguration>> read_stored_configuration(const storage::Database& db) {
  storage::StoredConfiguration stored;
  auto settings = co_await storage::db::load_settings(db);
  if (!settings) co_return std::unexpected(settings.error());
  stored.settings = std::move(*settings);
  auto sources = co_await storage::db_sources::list_sources(db);
  if (!sources) co_return std::unexpected(sources.error());
  stored.sources = std::move(*sources);
  auto hash = co_await storage::db::meta_value(db, std::string(storage::db::kHistoryPasswordHashKey));
  if (!hash) co_return std::unexpected(hash.error());
  stored.history_password_hash = std::move(*hash);
  auto hashes = co_await storage::db_sources::source_token_hashes(db);
  if (!hashes) co_return std::unexpected(hashes.error());
  stored.source_token_hashes = std::move(*hashes);
  co_return stored;
}

}  // namespace vurn::app::core

/*
 * Reads and writes single rows of `meta`, and sends the history password hash to the configuration
 * store when the database handle carries one. The awaitable forms fetch that store first, move it
 * with the key into a job body and let the body functions choose the place on the connection.
 * load_settings chooses for itself: with a store it asks that store, otherwise it goes through
 * meta_value and parses the text.
 */
#include "storage/stores/meta/values.h"

#include "storage/database/database.h"
#include "storage/stores/meta/config_store_meta.h"

#include <utility>

namespace vurn::storage::db {

namespace model = domain::model;

Result<std::optional<std::string>> read_meta(sqlite::Connection& connection, std::string_view key) {
  // A key without a row comes back as an empty optional, not as an error; load_settings relies on
  // this to tell "none stored" from a failed read.
  return connection.query_optional<std::string>("SELECT value FROM meta WHERE key=?1", key);
}

Result<void> write_meta(sqlite::Connection& connection, std::string_view key, std::string_view value) {
  auto written = connection.execute(
      "INSERT INTO meta(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value", key, value);
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<std::optional<std::string>> meta_value_body(sqlite::Connection& connection, MetaConfig* files,
                                                   std::string_view key) {
  // `files` is borrowed for this call; the awaitable forms keep the owning pointer inside the job
  // body, so it outlives the use here.
  if (files != nullptr && key == kHistoryPasswordHashKey) return files->history_password_hash();
  return read_meta(connection, key);
}

Result<void> set_meta_value_body(sqlite::Connection& connection, MetaConfig* files, std::string_view key,
                                 std::string_view value) {
  if (files != nullptr && key == kHistoryPasswordHashKey) return files->set_history_protection(value);
  return write_meta(connection, key, value);
}

boost::asio::awaitable<Result<std::optional<std::string>>> meta_value(const Database& db, std::string key) {
  auto body = [files = config_store_meta_of(db), key = std::move(key)](sqlite::Connection& connection) {
    return meta_value_body(connection, files.get(), key);
  };
  co_return co_await db.call(std::move(body));
}

// `key` is copied into the body, not moved, because the cache name below is still built from it.
boost::asio::awaitable<Result<std::optional<std::string>>> kept_meta_value(const Database& db, std::string key) {
  // A value the configuration files hold is no row: it is read every time.
  auto body = [files = config_store_meta_of(db), key](sqlite::Connection& connection)
      -> Result<Kept<std::optional<std::string>>> {
    auto value = meta_value_body(connection, files.get(), key);
    if (!value) return std::unexpected(value.error());
    // The flag says whether the answer may be kept: with files, "history_password_hash" gives
    // false, while "backlog_pending" gives true.
    return Kept<std::optional<std::string>>{std::move(*value), files == nullptr || key != kHistoryPasswordHashKey};
  };
  co_return co_await db.call_kept("meta:" + key, 0, std::move(body));
}

boost::asio::awaitable<Result<void>> set_meta_value(const Database& db, std::string key, std::string value) {
  auto body = [files = config_store_meta_of(db), key = std::move(key), value = std::move(value)](
                  sqlite::Connection& connection) { return set_meta_value_body(connection, files.get(), key, value); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<model::Settings>> load_settings(const Database& db) {
  if (auto files = config_store_meta_of(db)) {
    auto body = [files = std::move(files)](sqlite::Connection&) { return files->settings(); };
    co_return co_await db.call(std::move(body));
  }
  auto stored = co_await meta_value(db, std::string(kSettingsKey));
  if (!stored) co_return std::unexpected(stored.error());
  // Only a missing row leads here; a failed read has already returned its error.
  if (!*stored) co_return model::Settings::defaults();
  co_return model::Settings::deserialize(**stored);
}

}  // namespace vurn::storage::db

#pragma once
// Meta values: the `meta` table's small state (versions, markers, cursors,
// counters), read and written one key at a time. With file configuration
// (a MetaConfig given) the history password hash and the settings live in the
// configuration files and the `meta` table is never used for them, not even
// as a fallback.

#include "domain/error.h"
#include "domain/model/settings.h"
#include "storage/stores/meta/meta_config.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db {

// Matched exactly: another letter case goes to the `meta` table.
inline constexpr std::string_view kHistoryPasswordHashKey = "history_password_hash";
inline constexpr std::string_view kSettingsKey = "settings";

// One row of `meta`, on the connection, in the caller's transaction if any.
[[nodiscard]] Result<std::optional<std::string>> read_meta(sqlite::Connection& connection, std::string_view key);
[[nodiscard]] Result<void> write_meta(sqlite::Connection& connection, std::string_view key, std::string_view value);

// Job bodies; `files` is null without file configuration.
[[nodiscard]] Result<std::optional<std::string>> meta_value_body(sqlite::Connection& connection, MetaConfig* files,
                                                                 std::string_view key);
[[nodiscard]] Result<void> set_meta_value_body(sqlite::Connection& connection, MetaConfig* files, std::string_view key,
                                               std::string_view value);

// Each one job on the database thread; file configuration when the handle
// carries the configuration store.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> meta_value(const Database& db,
                                                                                    std::string key);
// The same for a value that idle workers read again and again: answered from
// the last read while no row of the file has changed since.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> kept_meta_value(const Database& db,
                                                                                         std::string key);
[[nodiscard]] boost::asio::awaitable<Result<void>> set_meta_value(const Database& db, std::string key,
                                                                  std::string value);
// Without file configuration: the stored settings, the defaults when none are
// stored; a stored value that does not parse is an error, never replaced by
// the defaults. The parse runs in the caller, after the reply.
[[nodiscard]] boost::asio::awaitable<Result<domain::model::Settings>> load_settings(const Database& db);

}  // namespace vurn::storage::db

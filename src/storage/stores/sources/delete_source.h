#pragma once
// Deleting one source: its row and everything still waiting on it (see
// delete_rows.h), under a revision check, as one database job. With file
// configuration the source also leaves config.toml: the file is written
// after the last database statement and put back from the snapshot taken
// first when the commit fails; when that fails too the store is marked out
// of sync.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_sources {

// The job bodies. `expected` is the revision the client read; none skips the
// check. An id without a row is no error: its revision still rises.
[[nodiscard]] Result<void> delete_source_body(sqlite::Connection& connection, std::string_view id,
                                              std::optional<std::uint64_t> expected, std::int64_t now_ms);
[[nodiscard]] Result<void> delete_configured_source_body(sqlite::Connection& connection, ConfigStore& store,
                                                         std::string_view id, std::optional<std::uint64_t> expected,
                                                         std::int64_t now_ms);

// Database configuration only.
[[nodiscard]] boost::asio::awaitable<Result<void>> delete_source(const Database& db, std::string id,
                                                                 std::optional<std::uint64_t> expected);
// With file configuration.
[[nodiscard]] boost::asio::awaitable<Result<void>> delete_configured_source(const Database& db, std::string id,
                                                                            std::optional<std::uint64_t> expected,
                                                                            std::shared_ptr<ConfigStore> store);

}  // namespace vurn::storage::db_sources

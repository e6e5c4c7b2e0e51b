#pragma once
// Bringing the database's copy of the configured sources in line with
// config.toml (the authority) and security.json at start-up: sources the file
// no longer lists are deleted with their pending work, every listed source is
// written with its current token hash and revision, and what a changed or
// disabled source needs is done, all in one transaction. The sources the
// service defines itself ("local-ui", "env-client", "mail-env",
// "codex-hook") are never deleted: the service recreates them at every
// start.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_sources {

// Sources that the configuration file need not list.
bool is_service_defined_source(std::string_view id);

[[nodiscard]] Result<void> reconcile_sources_body(sqlite::Connection& connection, ConfigStore& store,
                                                  std::int64_t now_ms);

// One job; the store's files are only read.
[[nodiscard]] boost::asio::awaitable<Result<void>> reconcile_sources(const Database& db,
                                                                     std::shared_ptr<ConfigStore> store);

}  // namespace vurn::storage::db_sources

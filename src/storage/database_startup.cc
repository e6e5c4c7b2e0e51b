#include "storage/database_startup.h"

namespace vurn::storage {

namespace {

// auto_vacuum takes effect only on a file without tables, so it comes first.
constexpr const char* kConnectionPragmas =
    "PRAGMA auto_vacuum=INCREMENTAL;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA foreign_keys=ON;";

}  // namespace

Result<sqlite::Connection> open_service_database(const StartupContext& context) {
  auto connection = sqlite::Connection::open(context.path, sqlite::kServiceOpenFlags);
  if (!connection) return connection;
  if (auto ok = connection->set_busy_timeout(kBusyTimeout); !ok) return std::unexpected(ok.error());
  // Only the error leaves here; the local connection is destroyed on return, which closes the
  // database.
  if (auto ok = prepare_database(*connection, context); !ok) return std::unexpected(ok.error());
  return connection;
}

Result<void> prepare_database(sqlite::Connection& connection, const StartupContext&) {
  // WAL mode stays with the file, but foreign_keys belongs to the connection and must be set at
  // every open.
  return connection.execute_batch(kConnectionPragmas);
}

}  // namespace vurn::storage

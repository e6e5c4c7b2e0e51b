#include "storage/database/startup.h"

#include "storage/database/core_schema.h"
#include "storage/database/default_settings_seed.h"
#include "storage/database/schema_migration.h"
#include "storage/database/store_steps.h"

namespace vurn::storage {

namespace {

// The replay fence counts changed rows with triggers whose bodies update
// `meta`. Some SQLite builds turn recursive triggers on by default, which
// would also count the rows a REPLACE removes; the count must not depend on
// the build, so the connection fixes SQLite's documented default.
constexpr const char* kConnectionSettings = "PRAGMA recursive_triggers=OFF;";

}  // namespace

Result<sqlite::Connection> open_service_database(const StartupContext& context) {
  auto connection = sqlite::Connection::open(context.path, sqlite::kServiceOpenFlags);
  if (!connection) return connection;
  if (auto ok = connection->set_busy_timeout(kBusyTimeout); !ok) return std::unexpected(ok.error());
  if (auto ok = connection->execute_batch(kConnectionSettings); !ok) return std::unexpected(ok.error());
  if (auto ok = prepare_database(*connection, context); !ok) return std::unexpected(ok.error());
  return connection;
}

Result<void> prepare_database(sqlite::Connection& connection, const StartupContext& context) {
  if (auto ok = run_core_schema(connection); !ok) return ok;
  if (auto ok = migrate_schema(connection, context); !ok) return ok;
  if (auto ok = seed_default_settings(connection, context); !ok) return ok;
  return run_store_steps(connection);
}

}  // namespace vurn::storage

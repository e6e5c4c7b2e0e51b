/*
 * Keeps one fingerprint row in meta: the first call inserts it and later calls overwrite its
 * value, so repeated writes never fail on the key.
 */
#include "storage/stores/credentials/stored_settings_fingerprint.h"

namespace vurn::storage::db_credentials {

Result<void> store_settings_fingerprint(sqlite::Connection& connection, std::string_view fingerprint) {
  auto written = connection.execute(
      "INSERT INTO meta VALUES('settings_fingerprint',?1) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
      fingerprint);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace vurn::storage::db_credentials

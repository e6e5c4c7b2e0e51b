/*
 * Runs the core schema batch, without its first statement when the file is already in incremental
 * mode.
 */
#include "storage/database/core_schema.h"

namespace vurn::storage {

namespace {

constexpr std::int64_t kIncrementalVacuum = 2;

}  // namespace

Result<void> run_core_schema(sqlite::Connection& connection) {
  auto mode = connection.query_row<std::int64_t>("PRAGMA auto_vacuum");
  if (!mode) return std::unexpected(mode.error());
  std::string_view batch = kCoreSchema;
  if (*mode == kIncrementalVacuum) batch.remove_prefix(batch.find(';') + 1);
  return connection.execute_batch(batch);
}

}  // namespace vurn::storage

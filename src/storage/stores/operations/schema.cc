/*
 * Creates the three tables and two indexes behind control operations, leaving existing ones
 * untouched, so it can run again on a database that has them.
 */
#include "storage/stores/operations/schema.h"

namespace vurn::storage::db_operations {

// The keys carry rules that other code relies on: one operation per principal and request key, one
// row per resource triple, one cancellation per operation. Column order matters too, since inserts
// name no columns.
Result<void> migrate_control_operations(sqlite::Connection& connection) {
  return connection.execute_batch(
      "CREATE TABLE IF NOT EXISTS control_operations(id TEXT PRIMARY KEY,principal TEXT NOT NULL,request_key TEXT NOT "
      "NULL,method TEXT NOT NULL,fingerprint TEXT NOT NULL,state TEXT NOT NULL,created_at INTEGER NOT NULL,updated_at "
      "INTEGER NOT NULL,UNIQUE(principal,request_key));"
      "CREATE INDEX IF NOT EXISTS control_operations_state ON control_operations(state);"
      "CREATE TABLE IF NOT EXISTS operation_resources(operation_id TEXT NOT NULL REFERENCES control_operations(id),"
      "kind TEXT NOT NULL,resource_id TEXT NOT NULL,relation TEXT NOT NULL,"
      "PRIMARY KEY(operation_id,kind,resource_id,relation));"
      "CREATE INDEX IF NOT EXISTS operation_resource_lookup ON operation_resources(kind,resource_id);"
      "CREATE TABLE IF NOT EXISTS operation_cancellations(operation_id TEXT PRIMARY KEY REFERENCES "
      "control_operations(id),requested_at INTEGER NOT NULL);");
}

}  // namespace vurn::storage::db_operations

/*
 * Generates the SQL of the revision-counting triggers from a table name, an operation and an
 * optional condition, and installs it through the given connection. Installation stops at the
 * first failure, and triggers created by then stay unless the caller has a transaction to roll
 * back.
 */
#include "storage/database/replay_fence/fence_triggers.h"

#include <string>

namespace vurn::storage::replay_fence {

namespace {

// CAST turns the stored text into a number, so '0' becomes 1. The UPDATE matches nothing when the
// key has no row, so that row has to exist before changes can be counted.
constexpr std::string_view kRaiseRevision =
    "UPDATE meta SET value=CAST(value AS INTEGER)+1 WHERE key='service_durable_revision'";

struct Operation {
  std::string_view sql;   // INSERT, UPDATE, DELETE
  std::string_view name;  // its lower-case trigger suffix
  std::string_view row;   // the row a meta trigger tests: NEW or OLD
};
constexpr std::array<Operation, 3> kOperations = {
    {{"INSERT", "insert", "NEW"}, {"UPDATE", "update", "NEW"}, {"DELETE", "delete", "OLD"}}};

// Table names come from kDurableTables only, never from outside input.
std::string trigger_sql(std::string_view table, const Operation& op, std::string_view when) {
  // For "jobs" and INSERT this gives service_fence_jobs_insert. IF NOT EXISTS compares only the
  // name: a database that already has the trigger keeps its old body and condition when this text
  // changes.
  std::string sql = "CREATE TRIGGER IF NOT EXISTS service_fence_";
  sql.append(table).append("_").append(op.name);
  sql.append(" AFTER ").append(op.sql).append(" ON ").append(table);
  if (!when.empty()) sql.append(" WHEN ").append(when);
  sql.append(" BEGIN ").append(kRaiseRevision).append("; END");
  return sql;
}

std::string cursor_key_condition(std::string_view row) {
  const std::string key = std::string(row) + ".key";
  // GLOB is case-sensitive and takes '_' literally, where LIKE would let it match any character.
  return key + " GLOB 'mail_cursor:*' OR " + key + " GLOB 'sms-watermark:*' OR " + key + "='notification_cursor' OR " +
         key + " GLOB 'notification_seen:*'";
}

}  // namespace

Result<void> install_replay_fence_triggers(sqlite::Connection& connection) {
  for (std::string_view table : kDurableTables) {
    auto exists =
        connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", table);
    if (!exists) return fail("Cannot inspect durable tables");
    // A table created later stays uncounted until the installation runs again.
    if (!*exists) continue;
    for (const Operation& op : kOperations) {
      if (!connection.execute_batch(trigger_sql(table, op, {}))) {
        return fail("Cannot install replay checkpoint trigger");
      }
    }
  }
  for (const Operation& op : kOperations) {
    // No existence probe here: without a meta table the statement fails, and so does the
    // installation.
    if (!connection.execute_batch(trigger_sql("meta", op, cursor_key_condition(op.row)))) {
      return fail("Cannot protect cursor checkpoints");
    }
  }
  return {};
}

}  // namespace vurn::storage::replay_fence

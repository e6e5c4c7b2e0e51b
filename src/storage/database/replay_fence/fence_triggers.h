#pragma once
// The durable-revision triggers: every inserted, updated or deleted row of a
// durable table, and every change to a cursor key of meta, adds 1 to meta
// 'service_durable_revision' inside the statement that changed the row, so
// the counter commits or rolls back with the change.
//
// The counting does not depend on PRAGMA recursive_triggers: the counter's
// own row is no cursor key, so raising it fires nothing further. With
// recursive triggers on, the rows that a REPLACE removes fire the delete
// trigger as well and count too; either way every change moves the counter.

#include <array>
#include <string_view>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::replay_fence {

// In the order their triggers are installed.
inline constexpr std::array<std::string_view, 16> kDurableTables = {
    "jobs",
    "events",
    "sources",
    "receipts",
    "receipt_tombstones",
    "mail_ledger",
    "mail_review_scope_delivery",
    "sms_claims",
    "briefing_members",
    "playback_runs",
    "control_operations",
    "automation_dispatches",
    "automation_runs",
    "configuration_revisions",
    "mail_setup_attempts",
    "mail_owned_credentials",
};

// Creates, IF NOT EXISTS, the three triggers of every durable table that
// exists (a missing table is skipped) and the three cursor-key triggers of
// meta. Each statement runs on its own in autocommit mode. Fails with
// "Cannot inspect durable tables", "Cannot install replay checkpoint trigger"
// or "Cannot protect cursor checkpoints"; SQLite's own text is not passed on.
[[nodiscard]] Result<void> install_replay_fence_triggers(sqlite::Connection& connection);

}  // namespace vurn::storage::replay_fence

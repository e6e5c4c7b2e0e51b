#pragma once
// The stores' own schema steps, run in a fixed order at every start after
// the core schema, the migration and the settings seed. Each creates its
// tables where missing and repairs older layouts; each runs in autocommit
// mode unless it says otherwise, and is idempotent. Later steps read what
// earlier ones create, so the order is part of the layout.
//
// A step whose store is not part of this build yet has no body; it keeps
// its place in the list and is skipped.
//
// The replay fence's identity and triggers are not installed here: the
// fence's start-up job installs them after these steps, once every durable
// table exists.

#include <span>
#include <string_view>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

using StoreStepBody = Result<void> (*)(sqlite::Connection&);

struct StoreStep {
  std::string_view name;
  StoreStepBody body;  // null while the owning store is not built
};

// The steps in the order they run.
std::span<const StoreStep> store_steps();

// Runs the steps in order; the first failure ends the run with its text and
// leaves the steps before it applied.
[[nodiscard]] Result<void> run_store_steps(sqlite::Connection& connection);

}  // namespace vurn::storage

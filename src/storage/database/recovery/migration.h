#pragma once
// The pieces of a legacy dataset migration that work on its private stage:
// the development marker that makes the stage this user's, the check that
// it is still theirs before the stage is published onto its target, the
// guarded publication, and the source list of the staged legacy database.
// Blocking; any thread.

#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::recovery {

inline constexpr std::string_view kMigrationStagePrefix = ".vurn-windows-migration-";

inline constexpr const char* kUnsupportedSourceSchemaText = "Unsupported legacy source schema";
inline constexpr const char* kTargetAlreadyExistsText = "Migration target already exists";
inline constexpr const char* kStagingOwnershipMissingText = "Staging ownership missing";
inline constexpr const char* kInvalidStagingOwnershipText = "Invalid staging ownership";
inline constexpr const char* kStagingOwnershipChangedText = "Staging ownership changed";

// Every row of `sources` in id order, parsed.
[[nodiscard]] Result<std::vector<domain::model::Source>> read_legacy_sources(sqlite::Connection& connection);

// Refuses a pending publication in the stage; keeps a marker that names this
// user and the stage, else writes a new one.
[[nodiscard]] Result<void> mark_stage(std::string_view stage);

// The stage's marker still names this user and the stage, and the target
// does not exist; the marker then names the target.
[[nodiscard]] Result<void> check_staging_ownership(std::string_view stage, std::string_view target);

// The target may hold an unbound dataset; then the no-overwrite move.
[[nodiscard]] Result<void> publish_guarded(std::string_view stage, std::string_view target);

}  // namespace vurn::storage::recovery

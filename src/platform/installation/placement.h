#pragma once
// Where the installer and uninstaller may put data and finished stages:
// data that must survive (the data directory, its backup, legacy data and
// credentials) never overlaps code that will be removed, and a finished
// private stage is published onto its target by one move that never
// overwrites. Blocking; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/model/installation_receipt.h"

namespace vurn::platform::installation {

inline constexpr const char* kRetainedOverlapText =
    "Retained data/backup/legacy credentials overlap OS package data or code cleanup";
inline constexpr const char* kLegacyProvenanceMissingText =
    "Legacy credential provenance is missing; reconcile it before identity removal";
inline constexpr const char* kTargetExistsText = "Migration target exists; it will not be replaced";
inline constexpr const char* kPublicationFailedText =
    "Migration publication failed or target appeared; no overwrite attempted";

// Refuses when a retained path equals `path` or lies inside it, or `path`
// lies inside a retained path. Paths are compared as given and, where they
// exist, with their links resolved; letter case and a trailing separator
// do not count.
Result<void> check_retained_data(const std::vector<std::string>& retained, std::string_view path);

// The owner's retained data (the data directory, the receipt's backup and
// legacy folders) stays clear of its package folder, and a migrated
// production dataset has its legacy credentials folder recorded.
Result<void> check_legacy_provenance(std::string_view data_dir, const domain::model::Receipt& receipt,
                                     const domain::installation::Binding& owner);

// The texts of resolve_in_parent's refusals.
struct PathInParentTexts {
  const char* parent_missing;
  const char* parent_unavailable;
  const char* name_missing;
};

// A new path of the installer: a private path whose parent is an existing
// directory of this user, resolved as the canonical parent joined with the
// path's final name.
Result<std::string> resolve_in_parent(std::string_view path, const PathInParentTexts& texts);

// Moves the stage onto the target; a target that exists, or appears before
// the move, is never replaced, and nothing is copied across file systems.
Result<void> publish_target(std::string_view stage, std::string_view target);

}  // namespace vurn::platform::installation

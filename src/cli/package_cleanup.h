#pragma once
// Removing the code files of a package that no longer owns a dataset: the
// package of a finished uninstall, or one a later installation retired.
// Only the files of the clean-up proof go, each verified just before it is
// removed; the proof is written into the data directory before the first
// removal and reused by every later run, so a stopped run is finished by
// repeating the command. Blocking; holds the dataset's
// "windows-install.lock" and "instance.lock" while it runs.

#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::cli {

inline constexpr std::size_t kCleanupProofBound = 2097152;

// The form in which two package paths name one package: the names of the
// path joined by single "/" (letter case counts on this system).
std::string normalize_package_path(std::string_view path);

// "control/code-cleanup-" + SHA-256 of the normal form + ".json" in
// `data_dir`.
std::string cleanup_proof_path(std::string_view data_dir, std::string_view package);

// {"cleanup_proof", "data_preserved", "package_removed"}, or
// {"already_absent", "data_preserved", "package_removed"} when the package
// directory is gone.
Result<domain::json::Value> cleanup_package(std::string_view data_dir, std::string_view package);

}  // namespace vurn::cli

#pragma once
// The offline commands on a stopped data directory: `service backup` takes
// an offline backup now and `service recovery-status` reports the
// installation receipt. Both refuse while an executor holds the directory's
// "instance.lock", and hold it themselves until they return. Blocking.

#include <filesystem>
#include <string>

#include "domain/error.h"
#include "domain/model/installation_receipt.h"

namespace vurn::cli {

inline constexpr const char* kBackupWhileRunningText = "Executor is running; stop it before taking an offline backup";
inline constexpr const char* kStatusWhileRunningText = "Executor is running; use service status for live health";

// The backup folder's path.
Result<std::filesystem::path> require_stopped(const std::string& data_dir);

// The receipt of a dataset that passes the start-up storage checks.
Result<domain::model::Receipt> check_executor_stopped(const std::string& data_dir);

}  // namespace vurn::cli

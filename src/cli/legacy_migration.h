#pragma once
// `service migrate`: copies a stopped legacy dataset (one that no
// installation record governs) into a new data directory through a private
// stage beside it. The legacy folder's data files are never changed: it
// gains a backup under "backups" and possibly an "instance.lock". The stage
// gets the credential import and the offline start-up, then a receipt that
// ties it to the legacy folder and executable, and becomes the target by
// one move that never replaces anything.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/core/offline_preparation/offline_preparation.h"
#include "domain/error.h"

namespace vurn::cli {

inline constexpr const char* kMigrationOutsideSourceText =
    "Migration requires a new directory outside its legacy source";

struct MigrationRequest {
  std::string target;              // --data-dir
  std::string legacy_data_dir;
  std::string legacy_executable;
  std::string legacy_credentials_dir;  // may not exist
  // Set by a production install: the catalog signer of its package. The
  // target is then a production data path, the stage carries the
  // preparation marker, and it is published once that marker is sealed.
  std::optional<std::string> production_signer = std::nullopt;
};

// The offline start-up's report, with the legacy backup as `backup`.
boost::asio::awaitable<Result<app::core::PreparationReport>> migrate(MigrationRequest request);

// Runs `migrate` to its end on a runtime of its own.
Result<app::core::PreparationReport> run_migration(MigrationRequest request);

}  // namespace vurn::cli

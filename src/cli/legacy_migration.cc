#include "cli/legacy_migration.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/production_preparation.h"
#include "platform/files/canonical_path.h"
#include "platform/files/executor_lock.h"
#include "platform/files/stage_claim.h"
#include "platform/installation/legacy_executable.h"
#include "platform/installation/production_data.h"
#include "platform/installation/reserved_locations.h"
#include "platform/log/discarded_result.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_path.h"
#include "platform/private_files/private_tree.h"
#include "platform/protection/data_protection.h"
#include "runtime/runtime.h"
#include "storage/database/files_digest.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/recovery/credential_import.h"
#include "storage/database/recovery/legacy_source.h"
#include "storage/database/recovery/migration.h"
#include "storage/database/recovery/offline_backup.h"
#include "storage/database/recovery/tree_copy.h"
#include "storage/database/recovery_database.h"
#include "storage/database/recovery_path.h"
#include "storage/database/replay_fence/replay_fence.h"
#include "storage/database/storage_ready_check.h"

namespace vurn::cli {
namespace {

namespace fs = std::filesystem;
namespace recovery = storage::recovery;
namespace installation = platform::installation;
using app::core::PreparationReport;

// Checked in this order; any of them makes the legacy folder a managed one.
constexpr std::array<std::string_view, 6> kManagedMarkers = {
    "control/windows-development.json", "control/windows-preparation.json",   "control/windows-deployment.json",
    "control/windows-publication.json", "control/windows-install-journal.json", "control/windows-uninstall.json"};

// Step 1: the folder as used, resolved when it exists.
Result<std::string> credentials_dir_as_used(const std::string& dir) {
  if (auto ok = platform::validate_private_path(dir); !ok) return std::unexpected(ok.error());
  auto present = platform::path_information_present(dir);
  if (!present || !*present) return dir;
  if (auto ok = storage::check_recovery_path(dir, true); !ok) return std::unexpected(ok.error());
  return platform::canonical_path(dir, "Legacy credential directory unavailable");
}

Result<void> check_unmanaged(const std::string& legacy) {
  constexpr const char* kManaged = "Managed datasets must be upgraded in place, never cloned";
  auto receipt = storage::read_installation_receipt(legacy);
  if (!receipt) return std::unexpected(receipt.error());
  if (*receipt) return fail(kManaged);
  auto fence = storage::replay_fence::read_replay_fence(legacy);
  if (!fence) return std::unexpected(fence.error());
  if (*fence) return fail(kManaged);
  for (std::string_view marker : kManagedMarkers) {
    if (platform::private_entry_exists(legacy + "/" + std::string(marker))) return fail(kManaged);
  }
  return {};
}

// Steps 13 and 14: the consistent database in place of the copied files,
// and no backup manifest.
Result<void> finish_stage_copy(const fs::path& backup, const fs::path& stage) {
  auto from = platform::PrivateDirectory::open(backup.native());
  auto to = platform::PrivateDirectory::open(stage.native());
  if (!from || !to || !platform::copy_private_entry(*from, "vurn.sqlite", *to)) {
    return fail("Cannot copy consistent Windows database");
  }
  const fs::path database = stage / "vurn.sqlite";
  if (auto ok = recovery::secure_backup_file(database); !ok) return ok;
  if (auto ok = recovery::sync_file(database); !ok) return ok;
  const std::string manifest = (stage / recovery::kBackupManifestName).string();
  auto text = platform::read_private_file_in(manifest, platform::kPrivateFileBound);
  if (!text || !*text || !platform::remove_private_file(manifest, **text)) {
    return fail("Cannot finalize Windows snapshot copy");
  }
  return {};
}

Result<std::vector<domain::model::Source>> staged_sources(const fs::path& stage) {
  auto connection = storage::open_recovery_database(stage);
  if (!connection) return fail("Cannot inspect legacy source references");
  return recovery::read_legacy_sources(*connection);
}

Result<void> reset_launch_metadata(const fs::path& stage) {
  const std::string launch = (stage / "control" / "launch.json").string();
  if (!platform::private_entry_exists(launch)) return {};
  auto text = platform::read_private_file_in(launch, platform::kPrivateFileBound);
  if (!text || !*text || !platform::remove_private_file(launch, **text)) {
    return fail("Cannot reset legacy launch metadata");
  }
  return {};
}

// What the migration holds to its end, and the stage it removes then.
struct Run {
  std::optional<installation::LegacyExecutableFence> fence;
  std::optional<platform::ExecutorLock> lock;
  // Released after the stage's removal below; a stage kept on purpose is
  // then no longer claimed.
  std::optional<platform::StageClaim> claim;
  std::string stage;
  bool remove_stage = false;

  ~Run() {
    if (remove_stage && !stage.empty()) {
      platform::discard_result("remove_private_tree", platform::remove_private_tree(stage));
    }
  }
};

boost::asio::awaitable<Result<PreparationReport>> migrate_in(const MigrationRequest& r, Run& run) {
  // 1 to 5: the paths.
  auto credentials = credentials_dir_as_used(r.legacy_credentials_dir);
  if (!credentials) co_return std::unexpected(credentials.error());
  if (auto ok = recovery::prepare_recovery_path(r.legacy_data_dir, false); !ok) co_return std::unexpected(ok.error());
  if (r.production_signer) {
    if (auto ok = installation::production_data_path(r.target); !ok) co_return std::unexpected(ok.error());
  } else if (auto ok = installation::check_reserved_location(r.target); !ok) {
    co_return std::unexpected(ok.error());
  }
  auto legacy = platform::canonical_path(r.legacy_data_dir, "Legacy source unavailable");
  if (!legacy) co_return std::unexpected(legacy.error());
  const fs::path given = fs::path(r.target).lexically_normal();
  const std::string name = given.has_filename() ? given.filename().string() : given.parent_path().filename().string();
  if (name.empty()) co_return fail("Migration target name required");
  const fs::path parent = (given.has_filename() ? given : given.parent_path()).parent_path();
  if (parent.empty()) co_return fail("Migration parent required");
  if (auto ok = recovery::prepare_recovery_path(parent, false); !ok) co_return std::unexpected(ok.error());
  auto resolved_parent = platform::canonical_path(parent.native(), "Migration parent unavailable");
  if (!resolved_parent) co_return std::unexpected(resolved_parent.error());
  const std::string target = (fs::path(*resolved_parent) / name).string();

  // 6 to 9: a new target outside the legacy folder, the fence, the lock, an
  // unmanaged legacy dataset.
  if (platform::private_entry_exists(target) || recovery::paths_overlap(target, *legacy)) {
    co_return fail(kMigrationOutsideSourceText);
  }
  auto fence = installation::fence_legacy_executable(r.legacy_executable, std::nullopt);
  if (!fence) co_return std::unexpected(fence.error());
  run.fence = std::move(*fence);
  auto lock = platform::open_executor_lock(*legacy, platform::kInstanceLockName);
  if (!lock) co_return platform::lock_refused(lock.error(), "Legacy storage is already owned");
  run.lock = std::move(*lock);
  if (auto ok = check_unmanaged(*legacy); !ok) co_return std::unexpected(ok.error());

  // 10 to 17: the backup, copied into a marked stage and converted there.
  auto backup = recovery::offline_backup(*legacy);
  if (!backup) co_return std::unexpected(backup.error());
  // A stage that a killed migration to this target left is removed first.
  platform::discard_result("remove_stale_stages",
                           platform::remove_stale_stages(*resolved_parent, recovery::kMigrationStagePrefix, target));
  auto claim = platform::claim_new_stage(*resolved_parent, recovery::kMigrationStagePrefix, target);
  if (!claim) co_return std::unexpected(claim.error());
  run.claim.emplace(std::move(*claim));
  run.stage = run.claim->path();
  auto marked = r.production_signer ? installation::stage(run.stage, *r.production_signer)
                                    : recovery::mark_stage(run.stage);
  if (!marked) co_return std::unexpected(marked.error());
  run.remove_stage = true;
  const fs::path stage(run.stage);
  recovery::BackupFiles files;
  if (auto ok = recovery::backup_dataset(*backup, stage, *backup, files); !ok) co_return std::unexpected(ok.error());
  if (auto ok = finish_stage_copy(*backup, stage); !ok) co_return std::unexpected(ok.error());
  auto sources = staged_sources(stage);
  if (!sources) co_return std::unexpected(sources.error());
  auto protection = platform::DataProtection::for_current_user();
  if (!protection) co_return std::unexpected(protection.error());
  auto imported = recovery::import_credentials(stage, *sources, recovery::legacy_credential_folder(*credentials),
                                               *protection);
  if (!imported) co_return std::unexpected(imported.error());
  if (auto ok = reset_launch_metadata(stage); !ok) co_return std::unexpected(ok.error());

  // 18: the offline start-up; its stage is kept when it fails, since the
  // database may still be open.
  run.remove_stage = false;
  auto report = co_await app::core::prepare_installation(stage);
  if (!report) {
    if (!platform::private_entry_exists(run.stage)) co_return std::unexpected(report.error());
    co_return fail("Migration preparation failed; retain private stage " + run.stage +
                   " until database closure is confirmed: " + report.error().message());
  }
  run.remove_stage = true;

  // 19: the receipt that ties the dataset to its legacy source.
  auto receipt = storage::check_storage_ready(stage);
  if (!receipt) co_return std::unexpected(receipt.error());
  auto digest = storage::hash_database_files(*legacy);
  if (!digest) co_return std::unexpected(digest.error());
  receipt->backup = backup->string();
  receipt->legacy_data_dir = *legacy;
  receipt->legacy_executable = run.fence->path;
  receipt->legacy_executable_sha256 = run.fence->sha256;
  receipt->legacy_source_sha256 = *digest;
  receipt->legacy_credentials_dir = *credentials;
  if (auto ok = storage::write_installation_receipt(stage, *receipt); !ok) co_return std::unexpected(ok.error());

  // 20: publication.
  if (r.production_signer) {
    if (auto ok = seal_marker(run.stage); !ok) co_return std::unexpected(ok.error());
    if (auto ok = installation::check_closed(run.stage, r.target); !ok) co_return std::unexpected(ok.error());
  } else {
    if (auto ok = recovery::check_staging_ownership(run.stage, target); !ok) co_return std::unexpected(ok.error());
    if (auto ok = recovery::publish_guarded(run.stage, target); !ok) co_return std::unexpected(ok.error());
  }
  run.remove_stage = false;
  report->backup = backup->string();
  co_return std::move(*report);
}

}  // namespace

boost::asio::awaitable<Result<PreparationReport>> migrate(MigrationRequest request) {
  Run run;
  co_return co_await migrate_in(request, run);
}

Result<PreparationReport> run_migration(MigrationRequest request) {
  auto runtime = runtime::Runtime::start(1);
  if (!runtime) return fail("Cannot initialize Windows migration");
  Result<PreparationReport> outcome = (*runtime)->block_on(migrate(std::move(request)));
  (*runtime)->shutdown(std::chrono::seconds(5));
  return outcome;
}

}  // namespace vurn::cli

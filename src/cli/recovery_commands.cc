#include "cli/recovery_commands.h"

#include <optional>
#include <utility>

#include "platform/files/executor_lock.h"
#include "platform/installation/ownership.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_open_error.h"
#include "platform/private_files/private_path.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/recovery/dataset_state.h"
#include "storage/database/recovery/offline_backup.h"
#include "storage/database/recovery_path.h"
#include "storage/database/storage_ready_check.h"

namespace vurn::cli {
namespace {

namespace recovery = storage::recovery;

// Steps 1 to 4 of both commands: ownership, the directory, the lock (kept
// in `lock`), the receipt, and the legacy source of a migrated dataset
// (held in `legacy`). `running` is the text for a held lock.
Result<std::optional<domain::model::Receipt>> stopped_dataset(const std::string& data_dir, const char* running,
                                                              std::optional<platform::ExecutorLock>& lock,
                                                              std::optional<recovery::LegacySourceHold>& legacy) {
  // A directory that does not exist holds no dataset and no executor: the
  // checks that would adopt it and the lock that would create it are left
  // out, and the receipt and the backup or status answer as for no data.
  if (!platform::private_entry_exists(data_dir)) {
    if (auto ok = platform::validate_private_path(data_dir); !ok) return std::unexpected(ok.error());
    return storage::read_installation_receipt(data_dir);
  }
  auto production = recovery::production_path(data_dir);
  if (!production) return std::unexpected(production.error());
  if (!*production) {
    auto binding = platform::installation::read_installation_binding(data_dir);
    if (!binding) return std::unexpected(binding.error());
    const bool settled = *binding && ((*binding)->phase == "ready" || (*binding)->phase == "uninstalled");
    if (!settled) {
      if (auto state = recovery::check_dataset_state(data_dir); !state) return std::unexpected(state.error());
    }
  }
  if (auto ok = storage::check_private_recovery_path(data_dir, true); !ok) return std::unexpected(ok.error());
  auto held = platform::open_executor_lock(data_dir, platform::kInstanceLockName);
  if (!held) {
    if (held.error().is(ErrorKind::conflict)) return fail(running);
    return std::unexpected(held.error());
  }
  lock.emplace(std::move(*held));
  auto receipt = storage::read_installation_receipt(data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  if (*receipt) {
    auto held = recovery::check_legacy_source(data_dir, **receipt);
    if (!held) return std::unexpected(held.error());
    legacy = std::move(*held);
  }
  return receipt;
}

}  // namespace

Result<std::filesystem::path> require_stopped(const std::string& data_dir) {
  std::optional<platform::ExecutorLock> lock;
  std::optional<recovery::LegacySourceHold> legacy;
  if (auto ok = stopped_dataset(data_dir, kBackupWhileRunningText, lock, legacy); !ok) return std::unexpected(ok.error());
  return recovery::offline_backup(data_dir);
}

Result<domain::model::Receipt> check_executor_stopped(const std::string& data_dir) {
  std::optional<platform::ExecutorLock> lock;
  std::optional<recovery::LegacySourceHold> legacy;
  if (auto ok = stopped_dataset(data_dir, kStatusWhileRunningText, lock, legacy); !ok) return std::unexpected(ok.error());
  return storage::check_storage_ready(data_dir);
}

}  // namespace vurn::cli

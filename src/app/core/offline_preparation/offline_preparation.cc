#include "app/core/offline_preparation/offline_preparation.h"

#include <memory>
#include <optional>
#include <utility>

#include "app/core/startup_sweeps.h"
#include "app/core/stored_configuration.h"
#include "platform/files/executor_lock.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_open_error.h"
#include "platform/protection/data_protection.h"
#include "runtime/blocking.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/config/protected_env.h"
#include "storage/database/database.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/recovery/dataset_state.h"
#include "storage/database/recovery/ledger.h"
#include "storage/database/recovery/offline_backup.h"
#include "storage/database/recovery_database.h"
#include "storage/database/replay_fence/replay_fence.h"
#include "storage/stores/batches/recovery.h"

namespace vurn::app::core {
namespace {

namespace recovery = storage::recovery;

// The ledger of the database as it is on disk, through a read-only
// connection of its own; empty for a directory without a database yet.
Result<recovery::RecoveryLedger> ledger_before(const std::filesystem::path& data_dir) {
  if (!platform::private_entry_exists((data_dir / "vurn.sqlite").native())) return recovery::RecoveryLedger{};
  auto connection = storage::open_recovery_database(data_dir);
  if (!connection) return std::unexpected(connection.error());
  if (auto ok = storage::check_database_integrity(*connection); !ok) return std::unexpected(ok.error());
  return recovery::read_recovery_ledger(*connection);
}

// The database of the directory, opened (and started up) on the blocking
// pool.
boost::asio::awaitable<Result<storage::Database>> open_database(std::filesystem::path data_dir) {
  auto open = [data_dir] { return storage::Database::open(data_dir); };
  auto db = co_await runtime::run_blocking(std::move(open));
  if (!db) co_return fail("Database start-up did not finish");
  co_return std::move(*db);
}

struct Opened {
  storage::replay_fence::Watermark watermark;
  std::uint64_t preserved_rows = 0;
};

// The start-up of the database on its thread, then the conservation check.
boost::asio::awaitable<Result<Opened>> start_database(const storage::Database& db, std::filesystem::path data_dir,
                                                      const recovery::RecoveryLedger& before) {
  auto watermark = co_await recovery::install_fence_job(db);
  if (!watermark) co_return std::unexpected(watermark.error());
  if (auto done = co_await recover_interrupted_work(db); !done) co_return std::unexpected(done.error());
  if (auto done = co_await recover_automation_runs(db); !done) co_return std::unexpected(done.error());
  if (auto done = co_await recover_mail_reviews(db); !done) co_return std::unexpected(done.error());
  if (auto done = co_await storage::db_external_batches::recover_processing_batches(db); !done) {
    co_return std::unexpected(done.error());
  }
  if (auto done = co_await finish_pending_review_results(db); !done) co_return std::unexpected(done.error());
  auto fence = std::make_shared<storage::replay_fence::ReplayFenceState>(data_dir);
  if (auto done = co_await recovery::advance_fence_job(db, fence); !done) co_return std::unexpected(done.error());
  auto after = co_await recovery::read_recovery_ledger_job(db);
  if (!after) co_return std::unexpected(after.error());
  auto preserved = recovery::check_recovery_ledger(before, *after);
  if (!preserved) co_return std::unexpected(preserved.error());
  co_return Opened{std::move(*watermark), *preserved};
}

// The environment document of the directory and the configuration store
// over what the database holds.
boost::asio::awaitable<Result<void>> load_stored_configuration(const storage::Database& db,
                                                                const std::filesystem::path& data_dir) {
  auto protection = platform::DataProtection::for_current_user();
  if (!protection) co_return std::unexpected(protection.error());
  auto env = storage::Environment::open(data_dir.native(), platform::LaunchSnapshot{},
                                        storage::protected_env_codec(std::move(*protection)));
  if (!env) co_return std::unexpected(env.error());
  auto stored = co_await read_stored_configuration(db);
  if (!stored) co_return std::unexpected(stored.error());
  auto store = storage::ConfigStore::load(data_dir.native(), std::move(*stored), *env);
  if (!store) co_return std::unexpected(store.error());
  co_return Result<void>{};
}

}  // namespace

boost::asio::awaitable<Result<PreparationReport>> prepare_installation(std::filesystem::path data_dir) {
  if (auto ok = recovery::prepare_recovery_path(data_dir, false); !ok) co_return std::unexpected(ok.error());
  auto lock = platform::open_executor_lock(data_dir.native(), platform::kInstanceLockName);
  if (!lock) {
    if (lock.error().is(ErrorKind::conflict)) co_return fail(kPreparationWhileRunningText);
    co_return std::unexpected(lock.error());
  }
  auto previous = storage::read_installation_receipt(data_dir);
  if (!previous) co_return std::unexpected(previous.error());
  std::optional<recovery::LegacySourceHold> legacy;
  if (*previous) {
    auto held = recovery::check_legacy_source(data_dir.native(), **previous);
    if (!held) co_return std::unexpected(held.error());
    legacy = std::move(*held);
  }
  auto before = ledger_before(data_dir);
  if (!before) co_return std::unexpected(before.error());
  auto backup = recovery::offline_backup(data_dir);
  if (!backup) co_return std::unexpected(backup.error());

  domain::model::Receipt receipt = previous->value_or(domain::model::Receipt{});
  receipt.schema = 1;
  receipt.phase = "preparing";
  receipt.backup = backup->string();
  receipt.contract = 1;
  if (auto ok = storage::write_installation_receipt(data_dir, receipt); !ok) co_return std::unexpected(ok.error());

  auto db = co_await open_database(data_dir);
  if (!db) co_return std::unexpected(db.error());
  const auto clock = db->clock();
  auto opened = co_await start_database(*db, data_dir, *before);
  auto closed = co_await storage::Database::shutdown(std::move(*db));
  if (!opened) co_return std::unexpected(opened.error());
  if (!closed) co_return std::unexpected(closed.error());

  receipt.phase = "ready";
  receipt.database_id = opened->watermark.database_id;
  receipt.prepared_at = clock->now_ms();
  if (auto ok = storage::write_installation_receipt(data_dir, receipt); !ok) co_return std::unexpected(ok.error());
  co_return PreparationReport{"ready", receipt.database_id, receipt.backup, opened->preserved_rows,
                              opened->watermark.revision, false};
}

boost::asio::awaitable<Result<void>> initialize_new_dataset(std::filesystem::path data_dir) {
  auto db = co_await open_database(data_dir);
  if (!db) co_return std::unexpected(db.error());
  auto loaded = co_await load_stored_configuration(*db, data_dir);
  auto closed = co_await storage::Database::shutdown(std::move(*db));
  if (!loaded) co_return std::unexpected(loaded.error());
  co_return closed;
}

}  // namespace vurn::app::core

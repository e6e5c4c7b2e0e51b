#include "cli/production_preparation.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "app/core/offline_preparation/offline_preparation.h"
#include "platform/files/executor_lock.h"
#include "platform/files/stage_claim.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/ownership.h"
#include "platform/installation/production_data.h"
#include "platform/log/discarded_result.h"
#include "platform/private_files/private_file.h"
#include "storage/database/recovery_path.h"
#include "storage/database/storage_ready_check.h"

namespace vurn::cli {
namespace {

namespace fs = std::filesystem;
namespace installation = platform::installation;

// The stage's first start-up and offline initialisation, then its closure
// and publication at the production data path of `requested`.
boost::asio::awaitable<Result<void>> initialize_stage(std::string stage, std::string requested) {
  if (auto ok = co_await app::core::initialize_new_dataset(stage); !ok) co_return ok;
  auto prepared = co_await app::core::prepare_installation(stage);
  if (!prepared) co_return std::unexpected(prepared.error());
  if (auto ok = seal_marker(stage); !ok) co_return ok;
  co_return installation::check_closed(stage, requested);
}

// The executor of `data_dir` is stopped and the directory is still this
// user's development dataset with a database file.
boost::asio::awaitable<Result<void>> stopped_development_dataset(const std::string& data_dir, const StopService& stop) {
  if (auto ok = co_await stop(data_dir); !ok) co_return ok;
  auto lock = platform::open_executor_lock(data_dir, platform::kInstanceLockName);
  if (!lock) co_return platform::lock_refused(lock.error(), "Stop VURN before upgrading");
  auto marked = installation::check_dataset_marker(data_dir);
  if (!marked) co_return std::unexpected(marked.error());
  if (!*marked) co_return fail("User dataset changed before upgrade");
  co_return storage::check_recovery_path(fs::path(data_dir) / "vurn.sqlite", false);
}

}  // namespace

Result<void> seal_marker(std::string_view dir) {
  auto read = installation::read_preparation_marker(dir);
  if (!read) return std::unexpected(read.error());
  if (!*read) return fail("Production preparation marker missing");
  auto receipt = storage::check_storage_ready(fs::path(dir));
  if (!receipt) return std::unexpected(receipt.error());
  domain::installation::Prepared marker = std::move(**read);
  marker.database_id = receipt->database_id;
  marker.phase = "prepared";
  return installation::write_marker(dir, marker);
}

boost::asio::awaitable<Result<std::string>> prepare_new(std::string requested, std::string signer) {
  auto path = installation::production_data_path(requested);
  if (!path) co_return path;
  const fs::path parent = fs::path(*path).parent_path();
  if (parent.empty()) co_return fail("Data parent missing");
  // A stage that a killed preparation of this path left is removed first.
  platform::discard_result("remove_stale_stages", platform::remove_stale_stages(
                                                      parent.native(), installation::kPreparationStagePrefix, *path));
  auto claim = platform::claim_new_stage(parent.native(), installation::kPreparationStagePrefix, *path);
  if (!claim) co_return std::unexpected(claim.error());
  const std::string stage = claim->path();
  if (auto ok = installation::stage(stage, signer); !ok) co_return std::unexpected(ok.error());
  if (auto ok = co_await initialize_stage(stage, requested); !ok) {
    co_return fail("Offline initialization failed; inspect retained private stage " + stage + ": " +
                   ok.error().message());
  }
  co_return path;
}

boost::asio::awaitable<Result<std::string>> prepare_in_place(std::string data_dir, std::string signer,
                                                             StopService stop) {
  auto held = platform::open_executor_lock(data_dir, platform::kInstallLockName);
  if (!held) co_return std::unexpected(held.error());
  const platform::ExecutorLock install_lock = std::move(*held);
  auto read = installation::read_preparation_marker(data_dir);
  if (!read) co_return std::unexpected(read.error());
  if (*read) {
    if ((*read)->signer_sha256 != signer) co_return fail("Prepared signer changed");
    if ((*read)->phase == "prepared") co_return data_dir;
  } else {
    if (auto ok = co_await stopped_development_dataset(data_dir, stop); !ok) co_return std::unexpected(ok.error());
    if (auto ok = installation::write_preparing_marker(data_dir, signer, "Prepared path unavailable"); !ok) {
      co_return std::unexpected(ok.error());
    }
  }
  auto prepared = co_await app::core::prepare_installation(data_dir);
  if (!prepared) co_return std::unexpected(prepared.error());
  if (auto ok = seal_marker(data_dir); !ok) co_return std::unexpected(ok.error());
  co_return data_dir;
}

}  // namespace vurn::cli

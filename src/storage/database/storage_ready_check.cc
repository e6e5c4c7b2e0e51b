/*
 * Runs its checks in a fixed order and answers with the first failure. The receipt must exist and
 * be complete before the database is opened, the database must pass its integrity check before the
 * fence is verified, and the identity the verifier answers must equal the receipt's. The overload
 * taking a verifier holds this sequence; the other passes it the replay fence of the directory.
 */
#include "storage/database/storage_ready_check.h"

#include "storage/database/installation_receipt.h"
#include "storage/database/recovery_database.h"
#include "storage/database/replay_fence/replay_fence.h"

namespace vurn::storage {
namespace {

using domain::model::Receipt;

Result<void> check_receipt(const Receipt& receipt) {
  // All three identity fields are needed once a legacy directory is named. Tested before the
  // phase, so a receipt failing both answers with the legacy text.
  if (receipt.legacy_data_dir && (!receipt.legacy_executable || !receipt.legacy_executable_sha256 ||
                                  !receipt.legacy_source_sha256)) {
    return fail(kLegacyIdentityMissingText);
  }
  if (receipt.schema != 1 || receipt.contract != 1 || receipt.phase != "ready") {
    return fail(kPreparationIncompleteText);
  }
  return {};
}

}  // namespace

Result<Receipt> check_storage_ready(const std::filesystem::path& data_dir,
                                    const ReplayFenceVerifier& verify_fence) {
  auto receipt = read_installation_receipt(data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  // Reading has three outcomes: an error, no receipt, or a receipt.
  if (!*receipt) return fail(kPreparationRequiredText);
  if (auto ok = check_receipt(**receipt); !ok) return std::unexpected(ok.error());

  // The connection closes when it leaves this scope, on every path.
  auto connection = open_recovery_database(data_dir);
  if (!connection) return std::unexpected(connection.error());
  if (auto ok = check_database_integrity(*connection); !ok) return std::unexpected(ok.error());
  auto identity = verify_fence(*connection, data_dir);
  if (!identity) return std::unexpected(identity.error());
  if (*identity != (*receipt)->database_id) return fail(kIdentityChangedText);
  return std::move(**receipt);
}

Result<domain::model::Receipt> check_storage_ready(const std::filesystem::path& data_dir) {
  return check_storage_ready(
      data_dir, [](sqlite::Connection& c, const std::filesystem::path& dir) -> Result<std::string> {
        auto watermark = replay_fence::verify_replay_fence(c, dir);
        if (!watermark) return std::unexpected(watermark.error());
        return watermark->database_id;
      });
}

}  // namespace vurn::storage

/*
 * Turns the legacy fields of a receipt into a hold on the legacy executable and folder, or into
 * the first refusal met. The path rules and the overlap test come first, then the executable is
 * fenced, then the folder's lock is taken, and the database files are hashed under that lock.
 * Fence and lock stay in locals until the end, so a refusal drops what was taken before it.
 */
#include "storage/database/recovery/legacy_source.h"

#include <filesystem>
#include <string>

#include "platform/files/canonical_path.h"
#include "platform/private_files/private_path.h"
#include "storage/database/files_digest.h"
#include "storage/database/recovery_path.h"

namespace vurn::storage::recovery {
namespace {

namespace fs = std::filesystem;

// Both as given and, where they resolve, with their links resolved.
bool overlap_as_given_or_resolved(std::string_view a, std::string_view b) {
  if (paths_overlap(a, b)) return true;
  // A link can give one folder two unlike paths, which the test on the given texts misses. A path
  // that does not resolve takes part as given, so a failure here does not end the check.
  auto ra = platform::canonical_path(a, "");
  auto rb = platform::canonical_path(b, "");
  return paths_overlap(ra ? std::string_view(*ra) : a, rb ? std::string_view(*rb) : b);
}

}  // namespace

bool paths_overlap(std::string_view a, std::string_view b) {
  // Folds "." and ".." by text alone, without the disk: "/a/x/../b" is compared as "/a/b".
  const fs::path pa = fs::path(a).lexically_normal();
  const fs::path pb = fs::path(b).lexically_normal();
  auto ia = pa.begin();
  auto ib = pb.begin();
  for (; ia != pa.end() && ib != pb.end(); ++ia, ++ib) {
    // A trailing separator leaves an empty last name.
    if (ia->empty() || ib->empty()) break;
    if (*ia != *ib) return false;
  }
  // One path ran out while all names agreed: "/a/b" against "/a/b/c" matches "/", "a" and "b",
  // then ends.
  return true;
}

Result<std::optional<LegacySourceHold>> check_legacy_source(std::string_view data_dir,
                                                            const domain::model::Receipt& receipt) {
  if (!receipt.legacy_data_dir) return std::optional<LegacySourceHold>();
  const std::string& legacy = *receipt.legacy_data_dir;
  if (auto ok = check_private_recovery_path(legacy, true); !ok) return std::unexpected(ok.error());
  if (overlap_as_given_or_resolved(legacy, data_dir)) return fail(kInvalidLegacyBindingText);
  if (!receipt.legacy_executable) return fail(kLegacyExecutableIdentityMissingText);
  if (!receipt.legacy_executable_sha256) return fail(kLegacyExecutableDigestMissingText);
  auto fence = platform::installation::fence_legacy_executable(*receipt.legacy_executable,
                                                               receipt.legacy_executable_sha256);
  if (!fence) return std::unexpected(fence.error());
  // Taken before the hash, so that no executor honouring the lock changes the files between the
  // digest and the return.
  auto lock = platform::try_lock_executor(legacy, platform::kInstanceLockName);
  if (!lock) return fail(kLegacyDataOwnedText);
  auto digest = hash_database_files(legacy);
  if (!digest) return std::unexpected(digest.error());
  // A receipt without a recorded digest is refused like one whose digest differs.
  if (!receipt.legacy_source_sha256 || *receipt.legacy_source_sha256 != *digest) return fail(kLegacyDataChangedText);
  return std::optional<LegacySourceHold>(LegacySourceHold{std::move(*fence), std::move(*lock)});
}

}  // namespace vurn::storage::recovery

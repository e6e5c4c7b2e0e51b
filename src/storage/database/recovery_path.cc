/*
 * Both checks hand the path to the platform layer; the stricter one runs the private-path
 * validation first and goes on to the entry check only when that passes.
 */
#include "storage/database/recovery_path.h"

#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_path.h"

namespace vurn::storage {

Result<void> check_recovery_path(const std::filesystem::path& path, bool directory) {
  return platform::check_owned_entry(path.native(), directory, kRecoveryParentUnavailableText,
                                     kRecoveryPathUnavailableText);
}

Result<void> check_private_recovery_path(const std::filesystem::path& path, bool directory) {
  // The validator's error is returned as it came, and the entry is then not inspected.
  if (auto ok = platform::validate_private_path(path.native()); !ok) return ok;
  return check_recovery_path(path, directory);
}

}  // namespace vurn::storage

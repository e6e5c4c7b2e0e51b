#include "storage/database/recovery_path.h"

#include "platform/private_entry.h"
#include "platform/private_file.h"
#include "platform/private_path.h"

namespace vurn::storage {

Result<void> check_recovery_path(const std::filesystem::path& path, bool directory) {
  auto parsed = platform::parse_private_path(path.native());
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->has_parent()) return fail(kRecoveryParentUnavailableText);
  auto parent = platform::PrivateDirectory::open(parsed->parent().text());
  if (!parent) return std::unexpected(parent.error());
  auto entry = platform::inspect_private_entry(*parent, parsed->leaf());
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return fail(kRecoveryPathUnavailableText);
  const int fd = (*entry)->get();
  if (auto ok = platform::check_private_file_identity(fd, directory); !ok) return ok;
  return platform::check_private_entry_owner(fd);
}

Result<void> check_private_recovery_path(const std::filesystem::path& path, bool directory) {
  if (auto ok = platform::validate_private_path(path.native()); !ok) return ok;
  return check_recovery_path(path, directory);
}

}  // namespace vurn::storage

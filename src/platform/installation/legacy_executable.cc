#include "platform/installation/legacy_executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/canonical_path.h"
#include "platform/installation/package_files.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform::installation {

Result<LegacyExecutableFence> fence_legacy_executable(std::string_view path,
                                                      const std::optional<std::string>& expected, FenceMode mode) {
  if (auto ok = validate_private_path(path); !ok) return std::unexpected(ok.error());
  auto parsed = parse_private_path(path);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->has_parent() || parsed->leaf() == "..") return fail(kLegacyExecutableKindText);
  auto parent = canonical_path(parsed->parent().text(), kLegacyExecutableMissingText);
  if (!parent) return std::unexpected(parent.error());
  const std::string canonical = (*parent == "/" ? std::string() : *parent) + "/" + parsed->leaf();

  const int fd = ::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return fail(kLegacyExecutableMissingText);
    if (errno == ELOOP) return fail(kLegacyExecutableKindText);
    return fail(kLegacyExecutableUnreadableText);
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(kLegacyExecutableUnreadableText);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return fail(kLegacyExecutableKindText);
  if (auto ok = check_private_entry_owner(fd); !ok) return std::unexpected(ok.error());
  auto digest = digest_stream(fd, kPackageFileBound);
  if (!digest) {
    return fail(digest.error() == DigestFailure::too_large ? kLegacyExecutableBoundText
                                                           : kLegacyExecutableUnreadableText);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(kLegacyExecutableRewindText);
  if (expected && *expected != digest->sha256) return fail(kLegacyExecutableChangedText);
  return LegacyExecutableFence{canonical, std::move(digest->sha256), std::move(file), mode};
}

Result<void> delete_legacy_executable(LegacyExecutableFence fence) {
  const LegacyExecutableFence held = std::move(fence);
  if (held.mode != FenceMode::deletion) return fail(kPreservationFenceText);
  struct stat file {};
  struct stat named {};
  if (::fstat(held.file.get(), &file) != 0 || ::lstat(held.path.c_str(), &named) != 0 ||
      file.st_dev != named.st_dev || file.st_ino != named.st_ino || ::unlink(held.path.c_str()) != 0) {
    return fail(kCodeFileBusyText);
  }
  return {};
}

}  // namespace vurn::platform::installation

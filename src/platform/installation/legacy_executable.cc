#include "platform/installation/legacy_executable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/files/canonical_path.h"
#include "platform/installation/package_files.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform::installation {
namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_process_entry(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The kernel's name of a process: the first 15 bytes of the file name it
// was started from. Empty when it cannot be read (the process has ended).
std::string process_name(const std::string& entry) {
  const int fd = ::open((entry + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const UniqueFd file(fd);
  char line[64];
  const ssize_t got = ::read(fd, line, sizeof line);
  if (got <= 0) return {};
  std::string name(line, static_cast<std::size_t>(got));
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

// No process runs the held file: each process's image (/proc/<pid>/exe,
// which names the file it was started from even after that path changed)
// is compared by device and inode. A process whose image cannot be read
// is in question only when it bears the file's name.
Result<void> check_legacy_not_running(const struct stat& held, std::string_view leaf) {
  std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
  if (!proc) return fail(kLegacyProcessSnapshotText);
  constexpr std::size_t kNameLength = 15;
  const std::string_view name = leaf.substr(0, kNameLength);
  std::size_t seen = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(proc.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(kLegacyProcessWalkText);
      return {};
    }
    if (!is_process_entry(entry->d_name)) continue;
    if (++seen > kLegacyProcessBound) return fail(kLegacyProcessBoundText);
    const std::string dir = std::string("/proc/") + entry->d_name;
    struct stat image {};
    if (::stat((dir + "/exe").c_str(), &image) == 0) {
      if (image.st_dev == held.st_dev && image.st_ino == held.st_ino) return fail(kLegacyExecutableRunningText);
      continue;
    }
    // Ended meanwhile, or a kernel thread, which runs no file.
    if (errno == ENOENT || errno == ESRCH) continue;
    const int error = errno;
    if (process_name(dir) != name) continue;
    return fail(error == EACCES || error == EPERM ? kLegacyProcessUninspectableText : kLegacyImageUnresolvedText);
  }
}

}  // namespace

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
  // The fence proper: the same file opened again for writing. The kernel
  // refuses that while a process runs the file, and refuses to start it
  // while the descriptor is open. Without the owner's write bit (or on a
  // read-only file system) nothing would hold it, so it is not fenced.
  if ((st.st_mode & S_IWUSR) == 0) return fail(kLegacyExecutableUnavailableText);
  const int held = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (held < 0) {
    if (errno == ETXTBSY) return fail(kLegacyExecutableRunningText);
    return fail(kLegacyExecutableUnavailableText);
  }
  file = UniqueFd(held);
  struct stat reopened {};
  if (::fstat(held, &reopened) != 0 || reopened.st_dev != st.st_dev || reopened.st_ino != st.st_ino) {
    return fail(kLegacyExecutableUnavailableText);
  }
  if (auto ok = check_legacy_not_running(st, parsed->leaf()); !ok) return std::unexpected(ok.error());
  auto digest = digest_stream(held, kPackageFileBound);
  if (!digest) {
    return fail(digest.error() == DigestFailure::too_large ? kLegacyExecutableBoundText
                                                           : kLegacyExecutableUnreadableText);
  }
  if (::lseek(held, 0, SEEK_SET) != 0) return fail(kLegacyExecutableRewindText);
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

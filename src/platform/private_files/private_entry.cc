/*
 * Opens and checks entries of a private directory, mostly through descriptors, so that a check
 * applies to the object opened and not to whatever its name means later. Both openers go through
 * open_entry, and check_owned_entry chains path parsing, the parent directory, the entry, its
 * identity and its owner. The two presence tests work on plain paths instead.
 */
#include "platform/private_files/private_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/private_files/private_path.h"
#include "platform/private_files/private_refusal.h"

namespace vurn::platform {
namespace {

constexpr const char* kOpenError = "Cannot open private file; access, type or sharing conflict";

// Has three outcomes: an error, an empty optional when the name does not exist, or the descriptor.
// Callers must test both layers.
Result<std::optional<UniqueFd>> open_entry(const PrivateDirectory& dir, std::string_view name, int flags) {
  if (!is_plain_name(name)) return fail(private_refusal(PrivateRefusal::unsupported_name));
  // O_NOFOLLOW covers only the last path component, so the name is checked first.
  const int fd = ::openat(dir.fd(), std::string(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<UniqueFd>();
    if (errno == ELOOP) return fail(private_refusal(PrivateRefusal::link_or_unexpected_type));
    return fail(Error::conflict(kOpenError));
  }
  return std::optional<UniqueFd>(UniqueFd(fd));
}

}  // namespace

// O_PATH needs no read permission and gives a descriptor for inspection, not reading. Together
// with O_NOFOLLOW it opens a symbolic link itself instead of failing with ELOOP, so the caller
// must check the type.
Result<std::optional<UniqueFd>> inspect_private_entry(const PrivateDirectory& dir, std::string_view name) {
  return open_entry(dir, name, O_PATH);
}

Result<std::optional<UniqueFd>> open_private_entry_for_read(const PrivateDirectory& dir,
                                                            std::string_view name) {
  // O_NONBLOCK keeps a FIFO from hanging the open; reads then block again.
  auto opened = open_entry(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (opened && *opened) {
    const int fd = (*opened)->get();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return opened;
}

Result<void> check_private_entry_owner(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Cannot inspect private file ownership");
  if (st.st_uid != ::geteuid()) return fail(private_refusal(PrivateRefusal::other_owner));
  return {};
}

// `no_parent` and `missing` are the caller's error texts for a path without a parent and for an
// absent entry.
Result<void> check_owned_entry(std::string_view path, bool directory, std::string_view no_parent,
                               std::string_view missing) {
  auto parsed = parse_private_path(path);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->has_parent()) return fail(std::string(no_parent));
  auto parent = PrivateDirectory::open(parsed->parent().text());
  if (!parent) return std::unexpected(parent.error());
  auto entry = inspect_private_entry(*parent, parsed->leaf());
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return fail(std::string(missing));
  const int fd = (*entry)->get();
  if (auto ok = check_private_file_identity(fd, directory); !ok) return ok;
  return check_private_entry_owner(fd);
}

// Does not follow links, so a dangling link counts as existing. Any lstat failure, even denied
// access, gives false.
bool private_entry_exists(std::string_view path) {
  struct stat st {};
  return ::lstat(std::string(path).c_str(), &st) == 0;
}

// Follows links, so a dangling link counts as absent. Failures other than ENOENT and ENOTDIR are
// errors, not absence.
Result<bool> path_information_present(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) == 0) return true;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return false;
  return fail("Cannot read data directory information: " + std::string(std::strerror(error)));
}

// May return fewer bytes than the buffer holds; 0 for a non-empty buffer means end of file. Only
// an interrupted read is repeated.
Result<std::size_t> read_private_block(int fd, std::span<char> buffer) {
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail("Cannot read private file");
  }
}

}  // namespace vurn::platform

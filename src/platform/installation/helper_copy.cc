/*
 * Copies a package file to a new path, then hashes the copy and compares it with the sealed entry.
 * The source is never compared itself: a changed source shows up as a wrong copy. A failure after
 * the destination was created leaves the file there, so the caller has to clear it before trying
 * the same path again.
 */
#include "platform/installation/helper_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/files/unique_fd.h"
#include "platform/installation/package_files.h"

namespace vurn::platform::installation {
namespace {

// A write may take fewer bytes than asked: if 1000 are offered and 600 taken, the next call offers
// the remaining 400. A result of zero counts as failure, so the loop cannot spin without progress.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

Result<void> copy_bytes(int from, int to) {
  std::array<char, kPackageHashBlock> block{};
  for (;;) {
    const ssize_t got = ::read(from, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("Cannot stage private uninstall helper");
    // Only a zero read means the end; a short read is simply a smaller block.
    if (got == 0) return {};
    if (!write_all(to, block.data(), static_cast<std::size_t>(got))) return fail("Cannot stage private uninstall helper");
  }
}

}  // namespace

Result<void> stage_sealed_copy(std::string_view root, std::string_view name, std::string_view destination,
                               const domain::installation::Entry& sealed, bool executable) {
  auto source = hold_package_file(root, name);
  if (!source) return fail("Cannot stage private uninstall helper");
  const std::string path(destination);
  const mode_t mode = executable ? S_IRWXU : (S_IRUSR | S_IWUSR);
  {
    // O_EXCL makes an existing destination fail, even a dangling link, so nothing is overwritten.
    UniqueFd copy(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!copy.valid()) return fail("Cannot stage private uninstall helper");
    if (auto ok = copy_bytes(source->get(), copy.get()); !ok) return ok;
    // The umask may have cleared bits of the mode given to open; this sets them exactly.
    if (::fchmod(copy.get(), mode) != 0) return fail("Cannot stage private uninstall helper");
  }
  // Read back through a new open: what is proven is what lies on disk.
  UniqueFd copy(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!copy.valid()) return fail("Uninstall helper unavailable");
  auto digest = digest_stream(copy.get(), sealed.bytes);
  if (!digest) {
    return fail(digest.error() == DigestFailure::too_large ? "Uninstall helper grew during copy"
                                                            : "Cannot verify helper copy");
  }
  // The limit passed to digest_stream catches a copy that is too long; one that is too short is
  // caught here.
  if (digest->bytes != sealed.bytes || digest->sha256 != sealed.sha256) {
    return fail("Uninstall helper digest differs from sealed code");
  }
  if (::fsync(copy.get()) != 0) return fail("Cannot persist uninstall helper");
  return {};
}

}  // namespace vurn::platform::installation

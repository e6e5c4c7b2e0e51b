/*
 * Writes text in full to an open log descriptor, and cuts an existing log to zero bytes by path.
 * Trimming holds the folders above the file, opens it without following a link, checks and
 * restricts it through that one descriptor, and truncates only then.
 */
#include "platform/private_files/private_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/executor_lock.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_open_error.h"

namespace vurn::platform {

Result<void> append_private_log(const UniqueFd& file, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(file.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Cannot write private log");
    }
    // A write may take only part of the text: if 4 of 10 bytes go out, the next round sends the
    // other 6.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> trim_private_log(std::string_view path) {
  auto parsed = parse_private_path(path);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->has_parent()) return fail("Invalid log directory");
  auto folders = hold_private_ancestors(parsed->parent().text());
  if (!folders) return std::unexpected(folders.error());
  // O_TRUNC is left out so that a file failing the checks below keeps its content.
  const int raw = ::openat(folders->fd(), parsed->leaf().c_str(),
                           O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return {};
    return fail(private_open_failure(errno));
  }
  UniqueFd file(raw);
  if (auto ok = check_private_file_identity(file.get(), false); !ok) return ok;
  if (auto ok = restrict_private_file_acl(file.get(), private_security_descriptor()); !ok) return ok;
  if (::ftruncate(file.get(), 0) != 0) return fail("Cannot trim private log");
  return {};
}

}  // namespace vurn::platform

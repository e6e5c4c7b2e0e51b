/*
 * Takes an flock on a named file inside a folder whose chain of descriptors is held open.
 * open_executor_lock creates the folder first and try_lock_executor does not, but both then go
 * through lock_in, which opens, checks, locks and finally restricts the file. A failure on the way
 * closes what was opened.
 */
#include "platform/files/executor_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "platform/private_files/private_open_error.h"

namespace vurn::platform {
namespace {

void make_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // A failed F_GETFL gives -1, which would turn on nearly every flag if it were written back.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

Result<ExecutorLock> lock_in(std::string_view folder, std::string_view name) {
  auto folders = hold_private_ancestors(folder);
  if (!folders) return std::unexpected(folders.error());
  if (!is_plain_name(name)) return fail(private_refusal(PrivateRefusal::unsupported_name));
  // O_NONBLOCK keeps a FIFO at the name from hanging the open; the identity
  // check refuses it afterwards.
  const int raw = ::openat(folders->fd(), std::string(name).c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (raw < 0) {
    if (errno == EROFS) return fail(Error::read_only(std::string(kDataDirectoryReadOnlyText)));
    return fail(private_open_failure(errno));
  }
  UniqueFd file(raw);
  make_blocking(file.get());
  // Checked before the lock and the permission change, so a file that fails here is neither locked
  // nor altered.
  if (auto ok = check_private_file_identity(file.get(), false); !ok) return std::unexpected(ok.error());
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return fail(Error::conflict(std::string(kPrivateOpenConflict)));
  // Done only once the lock is won, so an attempt that loses to another holder leaves the file's
  // permissions alone.
  if (auto ok = restrict_private_file_acl(file.get(), private_security_descriptor()); !ok) {
    return std::unexpected(ok.error());
  }
  return ExecutorLock(std::move(*folders), std::move(file));
}

}  // namespace

Result<PrivateDirectory> hold_private_ancestors(std::string_view folder) {
  return PrivateDirectory::open(folder);
}

Result<ExecutorLock> open_executor_lock(std::string_view folder, std::string_view name) {
  if (auto ok = create_private_directory(folder); !ok) return std::unexpected(ok.error());
  return lock_in(folder, name);
}

Result<ExecutorLock> try_lock_executor(std::string_view folder, std::string_view name) {
  auto lock = lock_in(folder, name);
  if (!lock) return fail("Cannot open executor lock");
  return lock;
}

Result<ExecutorLock> acquire_instance_lock(std::string_view data_dir) {
  return open_executor_lock(data_dir, kInstanceLockName);
}

std::unexpected<Error> lock_refused(const Error& error, std::string_view held) {
  if (error.is(ErrorKind::read_only)) return std::unexpected(error);
  return fail(std::string(held));
}

}  // namespace vurn::platform

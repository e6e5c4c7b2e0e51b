#pragma once
// ExecutorLock: an exclusive lock file in a private folder, held together
// with the open descriptors of every folder above it. Taking it never waits:
// it succeeds or fails at once, against other processes and this one alike
// (an flock on a descriptor of its own). Dropping it releases the lock; the
// file is never written, truncated or removed, and its existence means
// nothing. Move-only; one owner.

#include <string_view>

#include "domain/error.h"
#include "platform/files/unique_fd.h"
#include "platform/private_files/private_file.h"

namespace vurn::platform {

inline constexpr std::string_view kInstanceLockName = "instance.lock";
inline constexpr std::string_view kInstallLockName = "windows-install.lock";

// The lock's folder is on a file system mounted read-only: nothing of the
// data directory can be written, whoever else may hold the lock.
inline constexpr std::string_view kDataDirectoryReadOnlyText =
    "数据目录无法写入：文件系统为只读 / Data directory cannot be written: its file system is read-only";

class ExecutorLock {
 public:
  ExecutorLock(PrivateDirectory folders, UniqueFd file)
      : folders_(std::move(folders)), file_(std::move(file)) {}

  const PrivateDirectory& folders() const { return folders_; }

 private:
  PrivateDirectory folders_;  // root first, down to the lock's own folder
  UniqueFd file_;
};

// Opens and keeps every folder of `folder`, root first; none may be a link.
Result<PrivateDirectory> hold_private_ancestors(std::string_view folder);

// Creates `folder` privately if needed, holds its folders and takes the lock
// file `name` in it (created owner-only when missing).
Result<ExecutorLock> open_executor_lock(std::string_view folder, std::string_view name);

// A probe of an existing folder's lock: nothing above the lock file is
// created. Any failure, a held lock included, is "Cannot open executor lock".
Result<ExecutorLock> try_lock_executor(std::string_view folder, std::string_view name);

// "instance.lock" in the data directory.
Result<ExecutorLock> acquire_instance_lock(std::string_view data_dir);

// The failure of a lock that a caller words as `held` (someone else holds
// it), unless the folder cannot be written, which keeps its own text.
std::unexpected<Error> lock_refused(const Error& error, std::string_view held);

}  // namespace vurn::platform

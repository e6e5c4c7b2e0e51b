/*
 * Works out the control directory's path, creates it if needed and then checks it on an open
 * descriptor. An existing directory takes the same check as a new one, so mkdir's EEXIST is not an
 * error.
 */
#include "platform/sockets/control_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files/unique_fd.h"

namespace vurn::platform {

std::string control_directory_path(const char* xdg_runtime_dir, unsigned uid) {
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') {
    // "/run/user/1000//" becomes "/run/user/1000/vurn"; a lone "/" is kept by the loop and handled
    // apart, which avoids "//vurn".
    std::string path(xdg_runtime_dir);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path == "/" ? "/vurn" : path + "/vurn";
  }
  return "/tmp/vurn-" + std::to_string(uid);
}

Result<DirectoryStamp> inspect_control_directory(std::string_view path, unsigned expected_uid) {
  const std::string text(path);
  // O_NOFOLLOW refuses a link as the last component, and fstat on this descriptor describes the
  // directory opened, whatever the path names later.
  UniqueFd fd(::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(std::string(kControlDirectoryRefused));
  struct stat st {};
  // Mode 0700 passes; 0750 leaves 050 under the mask and is refused.
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != expected_uid ||
      (st.st_mode & 077) != 0) {
    return fail(std::string(kControlDirectoryRefused));
  }
  return DirectoryStamp{st.st_uid, static_cast<unsigned>(st.st_mode & 07777),
                        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::string> prepare_control_directory() {
  const unsigned uid = ::geteuid();
  std::string path = control_directory_path(std::getenv("XDG_RUNTIME_DIR"), uid);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(std::string(kControlDirectoryRefused));
  }
  if (auto stamp = inspect_control_directory(path, uid); !stamp) return std::unexpected(stamp.error());
  return path;
}

}  // namespace vurn::platform

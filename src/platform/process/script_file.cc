/*
 * Fills the facts from stat, which follows links, and a separate permission check; when stat
 * fails, all stay false.
 */
#include "platform/process/script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn::platform {

ScriptFileFacts script_file_facts(const std::string& path) {
  ScriptFileFacts facts;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return facts;
  facts.exists = true;
  facts.directory = S_ISDIR(st.st_mode);
  facts.regular = S_ISREG(st.st_mode);
  // AT_EACCESS checks the effective user, not the real one. For a folder, X_OK means search
  // permission, so this can be true without `regular`.
  facts.user_executable = ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
  return facts;
}

}  // namespace vurn::platform

/*
 * Picks the one dataset that the launcher forms may use and makes sure no installed copy manages
 * it. The choice looks only at which of two paths exists; after that an installed default, a
 * binding or a preparation marker ends the search with a refusal. A marked dataset goes straight
 * to the ownership check, while an unmarked legacy folder is first adopted under the install lock,
 * and only if it holds no data.
 */
#include "platform/installation/launcher_dataset.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "domain/installation/value_forms.h"
#include "platform/files/canonical_path.h"
#include "platform/files/executor_lock.h"
#include "platform/files/unique_fd.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/execution_ownership.h"
#include "platform/installation/installed_default.h"
#include "platform/installation/known_folders.h"
#include "platform/installation/ownership.h"
#include "platform/private_files/private_entry.h"

namespace vurn::platform::installation {
namespace {

constexpr const char* kNeedsRecovery = "Existing .vurn data needs explicit recovery; nothing was overwritten";

// The names in a held folder; "." and ".." left out.
Result<std::vector<std::string>> list_names(const PrivateDirectory& dir) {
  // Opening "." anew gives the stream its own descriptor and read position; closedir closes that
  // one and leaves the held folder's descriptor open.
  const int copy = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return fail(std::strerror(errno));
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(copy);
    return fail(std::strerror(error));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only an errno that was zero before tells
  // the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return fail(std::strerror(error));
  return names;
}

// Only "windows-install.lock" and an empty folder "control".
Result<void> check_adoptable(const std::string& legacy) {
  auto dir = hold_private_ancestors(legacy);
  if (!dir) return std::unexpected(dir.error());
  auto names = list_names(*dir);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    // The caller holds the install lock in this very folder, so the lock's file does not count as
    // data.
    if (name == kInstallLockName) continue;
    if (name != "control") return fail(kNeedsRecovery);
    auto control = hold_private_ancestors(legacy + "/control");
    // A "control" that cannot be held as a folder, such as a plain file, counts as data to be
    // recovered.
    if (!control) return fail(kNeedsRecovery);
    auto inside = list_names(*control);
    if (!inside) return std::unexpected(inside.error());
    if (!inside->empty()) return fail(kNeedsRecovery);
  }
  return {};
}

}  // namespace

Result<std::string> choose_launcher_dataset() {
  auto legacy = legacy_dataset_path();
  if (!legacy) return legacy;
  auto beta = beta_dataset_path();
  if (!beta) return beta;
  auto legacy_present = path_information_present(*legacy);
  if (!legacy_present) return std::unexpected(legacy_present.error());
  auto beta_present = path_information_present(*beta);
  if (!beta_present) return std::unexpected(beta_present.error());
  if (*beta_present && *legacy_present) {
    return fail("同时发现 .vurn 和 VURN Beta Data 两份数据。请先确认要保留使用哪一份；两个目录均未改动。");
  }
  // With neither present this names the legacy path, so a later step must cope with a folder that
  // does not exist.
  return *beta_present ? *beta : *legacy;
}

Result<std::string> launcher_dataset() {
  auto installed = installed_default_data_dir();
  if (!installed) return std::unexpected(installed.error());
  if (*installed) return fail("正式版 VURN 已接管数据，请打开已安装的正式版。");
  auto chosen = choose_launcher_dataset();
  if (!chosen) return chosen;
  const std::string dir = std::move(*chosen);
  auto binding = read_installation_binding(dir);
  if (!binding) return std::unexpected(binding.error());
  auto prepared = read_preparation_marker(dir);
  if (!prepared) return std::unexpected(prepared.error());
  if (*binding || *prepared) {
    return fail("This dataset is managed by the installed VURN service. Open the installed application.");
  }
  auto owned = check_dataset_marker(dir);
  if (!owned) return std::unexpected(owned.error());
  // The marker is already there, so no lock is needed and nothing is written.
  if (*owned) return check_execution_ownership(dir);
  auto legacy = legacy_dataset_path();
  if (!legacy) return legacy;
  // Only the legacy folder may be adopted; a beta folder without a marker is refused even when it
  // is empty.
  if (!domain::installation::same_path(dir, *legacy)) return fail("Existing beta directory has no VURN ownership marker");

  // The adoption runs under the install lock, so that no installer claims
  // the folder meanwhile; the ownership check runs after its release.
  auto adopted = [&dir]() -> Result<std::string> {
    auto lock = open_executor_lock(dir, kInstallLockName);
    if (!lock) return std::unexpected(lock.error());
    // Looked up again now that the lock is held, since another launcher may have finished the
    // adoption between the first look and the lock.
    auto marked = check_dataset_marker(dir);
    if (!marked) return std::unexpected(marked.error());
    if (*marked) return dir;
    if (auto ok = check_adoptable(dir); !ok) return std::unexpected(ok.error());
    auto canonical = canonical_path(dir, "Cannot resolve Windows dataset");
    if (!canonical) return canonical;
    // Written last, after the folder has proved empty of data: from then on the marker alone lets
    // later starts skip the adoption.
    if (auto ok = create_development_ownership(*canonical); !ok) return std::unexpected(ok.error());
    return canonical;
  }();
  if (!adopted) return adopted;
  return check_execution_ownership(*adopted);
}

}  // namespace vurn::platform::installation

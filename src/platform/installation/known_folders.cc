/*
 * Turns the folders named by the environment into checked, canonical paths and derives the two
 * dataset paths from them. Each lookup takes the raw location, tests its size and encoding, makes
 * a missing base folder where that is allowed, checks the folders along the path and resolves it
 * last. The dataset paths are only joined on; whether they exist is not looked at here.
 */
#include "platform/installation/known_folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "domain/text/utf8.h"
#include "platform/files/canonical_path.h"
#include "platform/files/executor_lock.h"
#include "platform/files/local_data_home.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"

namespace vurn::platform::installation {
namespace {

constexpr std::size_t kFolderBound = 32767;

std::string joined(std::string path, std::string_view name) {
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// A missing base folder of the user's own (the data or configuration folder
// below the home) is made owner-only, as desktop applications do; an existing
// one, and any folder elsewhere, is left as it is.
Result<void> make_missing_base_folder(const std::string& location) {
  const auto home = home_directory();
  // Joining an empty name adds the closing slash, so with the home "/home/al" the folder
  // "/home/alice/x" does not count as below it.
  if (!home || !location.starts_with(joined(*home, ""))) return {};
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as present and is not replaced. Errors
  // other than ENOENT are left to the checks that follow.
  if (::lstat(location.c_str(), &st) == 0 || errno != ENOENT) return {};
  return create_private_directory(location);
}

}  // namespace

std::optional<std::string> known_folder_location(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::profile:
      return home_directory();
    case KnownFolder::local_app_data:
      return local_data_home();
    case KnownFolder::roaming_app_data:
      return config_home();
  }
  return std::nullopt;
}

Result<std::string> known_folder_path(KnownFolder folder) {
  auto location = known_folder_location(folder);
  if (!location) return fail("Current user's local application folder unavailable");
  if (location->size() > kFolderBound) return fail("Local application folder exceeds its bound");
  if (!domain::text::is_valid_utf8(*location)) return fail("Local application folder is not Unicode");
  // The profile folder itself is never made; the others must be made before the next step, which
  // needs the folders to exist.
  if (folder != KnownFolder::profile) {
    if (auto made = make_missing_base_folder(*location); !made) return std::unexpected(made.error());
  }
  if (auto held = hold_private_ancestors(*location); !held) return std::unexpected(held.error());
  return canonical_path(*location, "Local application folder cannot be resolved");
}

Result<std::string> local_app_data_dir() {
  auto folder = known_folder_path(KnownFolder::local_app_data);
  if (!folder) return folder;
  if (auto ok = check_owned_entry(*folder, true, "Recovery path parent unavailable", "Recovery path unavailable");
      !ok) {
    return std::unexpected(ok.error());
  }
  return folder;
}

Result<std::string> legacy_dataset_path() {
  auto profile = known_folder_path(KnownFolder::profile);
  if (!profile) return profile;
  return joined(std::move(*profile), ".vurn");
}

Result<std::string> beta_dataset_path() {
  auto local = local_app_data_dir();
  if (!local) return local;
  return joined(std::move(*local), "VURN Beta Data");
}

}  // namespace vurn::platform::installation

/*
 * Decides whether a directory may serve as a development dataset and keeps the marker that ties it
 * to a user and path. check_development_dataset judges the directory and creates it, but writes no
 * marker; its caller then asks check_dataset_marker and, when that gives false, calls
 * create_development_ownership. The start settings live in the same marker, so they can be read or
 * recorded only once it exists. All state is on disk, and an update passes along the text it read.
 */
#include "platform/installation/development_ownership.h"

#include <array>

#include "domain/installation/value_forms.h"
#include "platform/files/canonical_path.h"
#include "platform/files/executor_lock.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/known_folders.h"
#include "platform/installation/record_files.h"
#include "platform/installation/reserved_locations.h"
#include "platform/private_files/private_entry.h"
#include "platform/protection/random_uuid.h"

namespace vurn::platform::installation {
namespace {

constexpr std::string_view kInvalidMarker = "Invalid VURN dataset marker";
constexpr std::string_view kInvalidOwnership = "Invalid Windows ownership";

// Entries that count as existing service data.
constexpr std::array<std::string_view, 9> kDatasetNames = {
    "vurn.sqlite", "vurn.sqlite-wal", "config.toml", "security.json", "files-initialized",
    ".env",        ".env.dpapi",      "codex-hook.json", "identity"};

// Entries whose kind is checked before the directory is used.
constexpr std::array<std::string_view, 7> kCheckedFiles = {
    "vurn.sqlite", "vurn.sqlite-wal", "vurn.sqlite-shm", "config.toml",
    "security.json", "files-initialized", ".env.dpapi"};
constexpr std::string_view kCheckedFolder = "identity";

// Adds a slash only where one is missing: "/d" and "/d/" both give "/d/identity".
std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

bool holds_dataset_name(std::string_view dir) {
  for (std::string_view name : kDatasetNames) {
    if (private_entry_exists(join(dir, name))) return true;
  }
  return false;
}


// A missing entry passes, since a new dataset has none of them yet. A present one is checked
// through the handle just obtained, not by looking its name up again.
Result<void> check_entry_kind(const PrivateDirectory& dir, std::string_view name, bool folder) {
  auto entry = inspect_private_entry(dir, name);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  return check_private_file_identity((*entry)->get(), folder);
}

// An absent marker is an error here, while check_dataset_marker reports it as false: settings have
// no other place to go.
Result<DevelopmentFile> read_marker_for_update(std::string_view data_dir) {
  auto file = read_development_file(data_dir, kInvalidOwnership);
  if (!file) return std::unexpected(file.error());
  if (!*file) return fail("Windows ownership missing");
  return std::move(**file);
}

}  // namespace

Result<bool> check_dataset_marker(std::string_view data_dir) {
  auto marker = read_development(data_dir, kInvalidMarker);
  if (!marker) return std::unexpected(marker.error());
  if (!*marker) return false;
  auto dir = canonical_path(data_dir, "Data directory unavailable");
  if (!dir) return std::unexpected(dir.error());
  const auto& m = **marker;
  // A marker that fails any of these tests gives an error, not false, because callers take false
  // as leave to create a new one. A marker recorded for /a but found in /b therefore refuses the
  // directory.
  if (m.schema != 1 || !domain::installation::same_path(*dir, m.data_dir) ||
      m.user_sid != current_user_sid() || !domain::installation::is_record_uuid(m.dataset_id)) {
    return fail("Dataset ownership does not match the current user and path");
  }
  return true;
}

// The path is stored as given and later compared with the canonical one, so callers pass the
// canonical directory. The nullopt tells write_development that no earlier marker was read.
Result<void> create_development_ownership(std::string_view data_dir) {
  const auto dataset_id = random_uuid_v4();
  if (!dataset_id) return fail("Cannot encode development ownership");
  domain::installation::Development marker;
  marker.schema = 1;
  marker.user_sid = current_user_sid();
  marker.dataset_id = *dataset_id;
  marker.data_dir = std::string(data_dir);
  return write_development(data_dir, marker, std::nullopt);
}

Result<StartSettings> read_start_settings(std::string_view data_dir) {
  auto file = read_marker_for_update(data_dir);
  if (!file) return std::unexpected(file.error());
  return StartSettings{file->record.no_workers, file->record.platform_ui};
}

// Changes two flags in the record just read, so the dataset identity, user and path stay the same.
// Passing file->text ties the write to the version that was read.
Result<void> record_start_settings(std::string_view data_dir, StartSettings settings) {
  auto file = read_marker_for_update(data_dir);
  if (!file) return std::unexpected(file.error());
  file->record.no_workers = settings.no_workers;
  file->record.platform_ui = settings.platform_ui;
  return write_development(data_dir, file->record, file->text);
}

Result<std::string> check_development_dataset(std::string_view data_dir) {
  // The legacy dataset may be developed in only once it carries its marker.
  auto legacy = legacy_dataset_path();
  if (!legacy) return std::unexpected(legacy.error());
  bool marked_legacy = false;
  if (comparable_path(data_dir) == comparable_path(*legacy)) {
    auto owned = check_dataset_marker(data_dir);
    if (!owned) return std::unexpected(owned.error());
    marked_legacy = *owned;
  }
  // Only a legacy dataset with a valid marker skips the reserved location check; without one it is
  // tested like any other path.
  if (!marked_legacy) {
    if (auto ok = check_reserved_location(data_dir); !ok) return std::unexpected(ok.error());
  }
  if (private_entry_exists(data_dir)) {
    // An existing directory is tested before create_private_directory gets to it. A folder with
    // config.toml but no marker is refused, while an empty one goes on. The ancestors stay held
    // during the lookups.
    auto folders = hold_private_ancestors(data_dir);
    if (!folders) return std::unexpected(folders.error());
    if (!private_entry_exists(join(data_dir, kDevelopmentFile)) && holds_dataset_name(data_dir)) {
      return fail("Existing Windows data requires explicit migration; development adoption refused");
    }
  }
  if (auto ok = create_private_directory(data_dir); !ok) return std::unexpected(ok.error());
  auto dir = canonical_path(data_dir, "Cannot resolve Windows dataset");
  if (!dir) return dir;
  // The test is repeated on the canonical path after the directory has been created or accepted.
  // It is also stricter: above, a marker merely had to exist, while here it must match this user
  // and path.
  auto owned = check_dataset_marker(*dir);
  if (!owned) return std::unexpected(owned.error());
  if (!*owned && holds_dataset_name(*dir)) {
    return fail("Existing Windows data requires explicit migration; refusing development adoption");
  }
  auto folders = hold_private_ancestors(*dir);
  if (!folders) return std::unexpected(folders.error());
  // The names are looked up in the held folder. This list includes vurn.sqlite-shm, which does not
  // count as existing data on its own but must still be a plain file when present.
  for (std::string_view name : kCheckedFiles) {
    if (auto ok = check_entry_kind(*folders, name, false); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = check_entry_kind(*folders, kCheckedFolder, true); !ok) {
    return std::unexpected(ok.error());
  }
  return dir;
}

}  // namespace vurn::platform::installation

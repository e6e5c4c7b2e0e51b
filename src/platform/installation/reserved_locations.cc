/*
 * Refuses data directories that only a verified binding may use. check_reserved_location
 * normalises the directory, collects the legacy dataset and the product folders, and compares them
 * through inside_location. That comparison works on text alone, in the form comparable_path gives.
 */
#include "platform/installation/reserved_locations.h"

#include <vector>

#include "platform/installation/known_folders.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform::installation {

std::string comparable_path(std::string_view path) {
  constexpr std::string_view kLongPrefix = "\\\\?\\";
  while (path.starts_with(kLongPrefix)) path.remove_prefix(kLongPrefix.size());
  std::string text;
  text.reserve(path.size());
  for (char c : path) {
    if (c == '/') c = '\\';
    // Only ASCII letters change; other bytes stay as they are. "/home/u/.vurn/" becomes
    // "\HOME\U\.VURN".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    text += c;
  }
  while (text.ends_with('\\')) text.pop_back();
  return text;
}

bool inside_location(std::string_view path, std::string_view location) {
  const std::string p = comparable_path(path);
  const std::string l = comparable_path(location);
  // The separator after the prefix keeps siblings out: "/u/.vurn2" starts with "/u/.vurn" but has
  // "2" at that place.
  return p == l || (p.size() > l.size() && p.starts_with(l) && p[l.size()] == '\\');
}

Result<void> check_reserved_location(std::string_view data_dir) {
  // Repeated separators and "." names do not hide a reserved location.
  auto parsed = parse_private_path(data_dir);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string dir = parsed->text();
  std::vector<std::string> reserved;
  // Without the legacy path the check could not be complete, so this failure refuses the
  // directory.
  if (auto legacy = legacy_dataset_path(); legacy) {
    reserved.push_back(std::move(*legacy));
  } else {
    return std::unexpected(legacy.error());
  }
  // APPDATA and LOCALAPPDATA as they are named here, as given (a folder that
  // does not exist yet still reserves its place).
  for (KnownFolder folder : {KnownFolder::roaming_app_data, KnownFolder::local_app_data}) {
    if (auto base = known_folder_location(folder)) {
      reserved.push_back(*base + "/com.telvaro.vurn");
      reserved.push_back(*base + "/com.telvaro.vurn.release");
    }
  }
  if (auto profile = known_folder_location(KnownFolder::profile)) reserved.push_back(*profile + "/.vurn");
  for (const std::string& location : reserved) {
    if (inside_location(dir, location)) return fail(kReservedLocationText);
  }
  return {};
}

}  // namespace vurn::platform::installation

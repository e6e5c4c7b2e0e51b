#include "platform/notifications/start_apps.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

namespace vurn::platform {
namespace {

constexpr std::string_view kGroup = "Desktop Entry";
constexpr std::string_view kSuffix = ".desktop";

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto at = text.find(separator);
    const std::string_view part = text.substr(0, at);
    if (!part.empty()) out.emplace_back(part);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

bool boolean(GKeyFile* file, const char* key) {
  return g_key_file_get_boolean(file, kGroup.data(), key, nullptr) != FALSE;
}

// Whether the list under `key` names one of `desktops`; nullopt without it.
std::optional<bool> names_desktop(GKeyFile* file, const char* key, const std::vector<std::string>& desktops) {
  gsize count = 0;
  gchar** list = g_key_file_get_string_list(file, kGroup.data(), key, &count, nullptr);
  if (list == nullptr) return std::nullopt;
  bool found = false;
  for (gsize i = 0; i < count && !found; ++i) {
    found = std::find(desktops.begin(), desktops.end(), list[i]) != desktops.end();
  }
  g_strfreev(list);
  return found;
}

// The entry's localised name when it is an application shown here.
std::optional<std::string> shown_name(const std::string& path, const std::vector<std::string>& desktops) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::string> out;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr) != FALSE) {
    gchar* type = g_key_file_get_string(file, kGroup.data(), "Type", nullptr);
    const bool application = type != nullptr && std::string_view(type) == "Application";
    g_free(type);
    const auto only = names_desktop(file, "OnlyShowIn", desktops);
    const auto not_here = names_desktop(file, "NotShowIn", desktops);
    if (application && !boolean(file, "NoDisplay") && !boolean(file, "Hidden") && only.value_or(true) &&
        !not_here.value_or(false)) {
      gchar* name = g_key_file_get_locale_string(file, kGroup.data(), "Name", nullptr, nullptr);
      if (name != nullptr) out = std::string(name);
      g_free(name);
    }
  }
  g_key_file_free(file);
  return out;
}

std::unexpected<Error> unreadable(const std::error_code& error) {
  return fail("Could not list installed applications: " + error.message());
}

}  // namespace

Result<std::vector<StartApp>> list_start_apps_in(const std::vector<std::string>& folders,
                                                 const std::string& current_desktops) {
  namespace fs = std::filesystem;
  const std::vector<std::string> desktops = split(current_desktops, ':');
  // ID -> file; the first folder that has an ID wins, even when its entry
  // is hidden (that is how a user hides a system entry).
  std::map<std::string, std::string> files;
  for (const std::string& folder : folders) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found) continue;
    if (error) return unreadable(error);
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
    if (error) return unreadable(error);
    std::map<std::string, std::string> found;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
      if (error) break;
      const fs::path& path = it->path();
      std::error_code type_error;
      if (!it->is_regular_file(type_error) || path.extension() != kSuffix) continue;
      std::string id = path.lexically_relative(folder).string();
      id.resize(id.size() - kSuffix.size());
      std::replace(id.begin(), id.end(), '/', '-');
      found.emplace(std::move(id), path.string());
    }
    if (error) return unreadable(error);
    for (auto& [id, file] : found) files.emplace(id, std::move(file));
  }
  std::vector<StartApp> apps;
  for (const auto& [id, file] : files) {
    if (auto name = shown_name(file, desktops)) apps.push_back(StartApp{id, std::move(*name)});
  }
  std::sort(apps.begin(), apps.end(), [](const StartApp& a, const StartApp& b) {
    return a.name != b.name ? a.name < b.name : a.bundle_id < b.bundle_id;
  });
  return apps;
}

std::vector<std::string> application_folders() {
  auto variable = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  std::vector<std::string> folders;
  std::string home = variable("XDG_DATA_HOME");
  if (home.empty() && !variable("HOME").empty()) home = variable("HOME") + "/.local/share";
  if (!home.empty()) folders.push_back(home + "/applications");
  std::string dirs = variable("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  for (const std::string& dir : split(dirs, ':')) folders.push_back(dir + "/applications");
  return folders;
}

Result<std::vector<StartApp>> list_start_apps() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  return list_start_apps_in(application_folders(), desktops != nullptr ? desktops : "");
}

}  // namespace vurn::platform

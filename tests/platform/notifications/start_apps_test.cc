/*
 * Exercises the listing of installed desktop applications against throwaway folder trees, and the
 * lookup of those folders from environment variables. The listing tests write small desktop
 * entries under a temporary root, pass the folders in priority order together with a desktop
 * string, and check either the resulting list or the error text. The last test changes the process
 * environment instead, so it saves and puts back both variables around its calls.
 */
#include "platform/notifications/start_apps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

using vurn::testing::TempDir;

// Writes a launchable entry and creates its parent folders first, so nested paths work. The given
// lines land after Exec, still inside the [Desktop Entry] group, so they can add keys such as
// NoDisplay.
void entry(const std::string& folder, const std::string& relative, const std::string& lines) {
  const std::filesystem::path path = std::filesystem::path(folder) / relative;
  std::filesystem::create_directories(path.parent_path());
  vurn::testing::write_file(path.string(), "[Desktop Entry]\nType=Application\nExec=true\n" + lines);
}

TEST(StartAppsTest, ListsShownApplicationsSortedWithTheFirstFolderWinning) {
  TempDir root;
  const std::string home = root / "home";
  const std::string system = root / "system";
  entry(home, "org.example.Chat.desktop", "Name=Chat\n");
  entry(system, "org.example.Chat.desktop", "Name=System Chat\n");  // shadowed
  entry(system, "org.example.Other.desktop", "Name=Other\n");
  // The subfolder becomes part of the ID, with the slash turned into a dash: kde-org.example.Sub.
  entry(system, "kde/org.example.Sub.desktop", "Name=Sub\n");
  entry(system, "com.tencent.xinWeChat.desktop", "Name=微信聊天\n");
  entry(system, "org.example.Hidden.desktop", "Name=Hidden\nNoDisplay=true\n");
  entry(system, "org.example.Gone.desktop", "Name=Gone\nHidden=true\n");
  entry(system, "org.example.Gnome.desktop", "Name=Gnome only\nOnlyShowIn=GNOME;\n");
  entry(system, "org.example.NotKde.desktop", "Name=Not on KDE\nNotShowIn=KDE;\n");
  entry(system, "org.example.Kde.desktop", "Name=KDE only\nOnlyShowIn=KDE;\n");
  entry(system, "org.example.Link.desktop", "Name=Link\n");
  // Replaces the entry just written, since the helper always sets Type=Application and this case
  // needs Type=Link.
  vurn::testing::write_file(system + "/org.example.Link.desktop",
                            "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n");
  vurn::testing::write_file(system + "/notes.txt", "not an entry");
  entry(home, "org.example.Same.desktop", "Name=Chat\n");  // same name: ID decides

  // The missing folder in the middle must be skipped without an error, and KDE must be found as
  // the second item of the colon-separated desktop string.
  auto apps = list_start_apps_in({home, root / "missing", system}, "X-Test:KDE");
  ASSERT_TRUE(apps) << apps.error().message();
  const std::vector<StartApp> expected = {
      {"org.example.Chat", "Chat"},        {"org.example.Same", "Chat"},
      {"org.example.Kde", "KDE only"},     {"org.example.Other", "Other"},
      {"kde-org.example.Sub", "Sub"},      {"com.tencent.xinWeChat", "微信聊天"},
  };
  EXPECT_EQ(*apps, expected);
}

// A hidden entry still claims its ID, so the visible copy in folder b must not show up in its
// place.
TEST(StartAppsTest, HiddenEntryOfTheFirstFolderHidesTheLaterOne) {
  TempDir root;
  entry(root / "a", "org.example.App.desktop", "Name=App\nHidden=true\n");
  entry(root / "b", "org.example.App.desktop", "Name=App\n");
  auto apps = list_start_apps_in({root / "a", root / "b"}, "");
  ASSERT_TRUE(apps);
  EXPECT_TRUE(apps->empty());
}

TEST(StartAppsTest, AFolderThatIsNoFolderFails) {
  TempDir root;
  vurn::testing::write_file(root / "file", "x");
  auto apps = list_start_apps_in({root / "file"}, "");
  ASSERT_FALSE(apps);
  EXPECT_TRUE(apps.error().message().starts_with("Could not list installed applications: "))
      << apps.error().message();
}

TEST(StartAppsTest, UnreadableFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir root;
  entry(root / "a", "org.example.App.desktop", "Name=App\n");
  ::chmod((root / "a").c_str(), 0);
  // Permissions are restored right after this call, before the assertions, because a failing
  // ASSERT returns from the test at once.
  auto apps = list_start_apps_in({root / "a"}, "");
  ::chmod((root / "a").c_str(), 0700);
  ASSERT_FALSE(apps);
  EXPECT_TRUE(apps.error().message().starts_with("Could not list installed applications: "))
      << apps.error().message();
}

TEST(StartAppsTest, FoldersComeFromTheDataVariables) {
  // Copies the value into a string because the pointer from getenv may not survive the later
  // setenv calls; nullopt keeps unset distinct from empty.
  const auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto home = keep("XDG_DATA_HOME");
  const auto dirs = keep("XDG_DATA_DIRS");
  const auto restore = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  ::setenv("XDG_DATA_HOME", "/h", 1);
  ::setenv("XDG_DATA_DIRS", "/a::/b", 1);
  // The empty item between the two colons in /a::/b must add no folder.
  const auto given = application_folders();
  ::unsetenv("XDG_DATA_DIRS");
  const auto defaults = application_folders();
  restore("XDG_DATA_HOME", home);
  restore("XDG_DATA_DIRS", dirs);
  EXPECT_EQ(given, (std::vector<std::string>{"/h/applications", "/a/applications", "/b/applications"}));
  EXPECT_EQ(defaults, (std::vector<std::string>{"/h/applications", "/usr/local/share/applications",
                                                "/usr/share/applications"}));
}

}  // namespace
}  // namespace vurn::platform

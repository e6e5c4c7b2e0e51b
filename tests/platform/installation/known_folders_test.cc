/*
 * Checks where the user's base folders are found and which dataset locations are reserved. The
 * folder functions follow the XDG variables at the time of each call, so the tests change the
 * environment through FreshHome and ask again. Path comparison is tested by itself first, then the
 * refusal of reserved places below the configuration, data and home folders. Development use of
 * the legacy dataset is the exception, and it depends on a marker inside that folder.
 */
#include "platform/installation/known_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files/executor_lock.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/reserved_locations.h"
#include "support/fresh_home.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::FreshHome;
using vurn::testing::write_file;

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

TEST(KnownFoldersTest, TheFoldersFollowTheEnvironmentAndMustBePlainFolders) {
  FreshHome user;
  EXPECT_EQ(*known_folder_path(KnownFolder::profile), user.home());
  EXPECT_EQ(*known_folder_path(KnownFolder::local_app_data), user.data_home());
  EXPECT_EQ(*known_folder_path(KnownFolder::roaming_app_data), user.config_home());
  // The legacy dataset sits in the home folder, the beta dataset in the local application data
  // folder.
  EXPECT_EQ(*legacy_dataset_path(), user.home() + "/.vurn");
  EXPECT_EQ(*beta_dataset_path(), user.data_home() + "/VURN Beta Data");

  // Without XDG variables the folders are the home's.
  user.unset("XDG_DATA_HOME");
  user.unset("XDG_CONFIG_HOME");
  // The results equal those from before the unset, because the folders of FreshHome are the XDG
  // defaults, .local/share and .config in the home.
  EXPECT_EQ(*local_app_data_dir(), user.data_home());
  EXPECT_EQ(*known_folder_path(KnownFolder::roaming_app_data), user.config_home());

  // A missing folder outside the home is not made; the refusal names it.
  user.set("XDG_DATA_HOME", user.outside("missing"));
  // The refusal is the one hold_private_ancestors gives for the same path, passed on unchanged;
  // the next check pins its wording.
  EXPECT_EQ(error_of(local_app_data_dir()), error_of(hold_private_ancestors(user.outside("missing"))));
  EXPECT_EQ(error_of(local_app_data_dir()), "Private parent directory unavailable: " + user.outside("missing"));
  EXPECT_FALSE(fs::exists(user.outside("missing")));

  fs::create_directory(user.outside("real"));
  // The target of the link is a real folder, so the refusal is for the link itself.
  fs::create_symlink(user.outside("real"), user.outside("link"));
  user.set("XDG_DATA_HOME", user.outside("link"));
  EXPECT_EQ(error_of(local_app_data_dir()), "Private path is a reparse point, hard link or unexpected file type");

  // The byte 0xff cannot occur in UTF-8.
  user.set("XDG_DATA_HOME", user.outside("bad\xff"));
  EXPECT_EQ(error_of(local_app_data_dir()), "Local application folder is not Unicode");
  // A slash and 32767 letters make 32768 bytes, which is refused for length and not as a missing
  // folder.
  user.set("XDG_DATA_HOME", "/" + std::string(32767, 'a'));
  EXPECT_EQ(error_of(local_app_data_dir()), "Local application folder exceeds its bound");
}

// A home without ~/.local or ~/.config: the base folders are made owner-only;
// an existing folder on the way keeps its mode.
TEST(KnownFoldersTest, MissingBaseFoldersBelowTheHomeAreMadeOwnerOnly) {
  FreshHome user;
  user.unset("XDG_DATA_HOME");
  user.unset("XDG_CONFIG_HOME");
  // Takes .local/share with it, so two levels are missing on the data side and one on the
  // configuration side.
  fs::remove_all(user.home() + "/.local");
  fs::remove_all(user.config_home());
  EXPECT_EQ(error_of(local_app_data_dir()), "ok");
  EXPECT_EQ(error_of(known_folder_path(KnownFolder::roaming_app_data)), "ok");
  // The folder in between counts too: .local must be made owner-only, not just the share folder
  // below it.
  for (const std::string& made : {user.home() + "/.local", user.data_home(), user.config_home()}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }

  // Now just the last level is missing. .local is opened to 0755 first, so code that tightened or
  // remade it would lose the read bit checked at the end.
  fs::remove_all(user.data_home());
  fs::permissions(user.home() + "/.local", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(error_of(local_app_data_dir()), "ok");
  EXPECT_EQ(fs::status(user.data_home()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(user.home() + "/.local").permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST(ReservedLocationTest, ComparablePathsIgnoreCaseSeparatorsAndTheLongPrefix) {
  // Upper case with backslashes is the common form, and trailing separators go. The third path
  // carries the long-path prefix twice: taking one off leaves another in front of x, so the prefix
  // has to be removed until none is left, giving X.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b", "\\A\\B"},
      {"\\\\?\\C:\\Data\\", "C:\\DATA"},
      {"\\\\?\\\\\\?\\x", "X"},
      {"/a/b///", "\\A\\B"},
      {"", ""},
  };
  for (const auto& [path, comparable] : cases) EXPECT_EQ(comparable_path(path), comparable) << path;
  EXPECT_TRUE(inside_location("/a/b/c", "/A/B"));
  // A location is inside itself, with or without a trailing slash. Below, /a/bc shares its first
  // four characters with /a/b but not the component, and a parent is not inside its child.
  EXPECT_TRUE(inside_location("/a/b", "/a/b/"));
  EXPECT_FALSE(inside_location("/a/bc", "/a/b"));
  EXPECT_FALSE(inside_location("/a", "/a/b"));
}

TEST(ReservedLocationTest, InstalledAndLegacyLocationsAreRefused) {
  FreshHome user;
  const std::string refused = kReservedLocationText;
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string config = user.config_home();
  const std::string data = user.data_home();
  // The configuration and the data folder are both covered for either application name. The match
  // ignores case, doubled slashes and dot components but needs a whole component, so one more
  // letter on the name makes the path acceptable. A relative path fails on its form and gets a
  // different text.
  const Case cases[] = {
      {config + "/com.telvaro.vurn.release/data", refused},
      {config + "/COM.TELVARO.VURN.RELEASE/data", refused},
      {config + "//com.telvaro.vurn.release/./data/", refused},
      {config + "/com.telvaro.vurn", refused},
      {data + "/com.telvaro.vurn/x", refused},
      {data + "/com.telvaro.vurn.release", refused},
      {user.home() + "/.vurn", refused},
      {user.home() + "/.VURN/inner", refused},
      {config + "/com.telvaro.vurn.releases/data", "ok"},
      {data + "/com.telvaro.vurnx", "ok"},
      {data + "/VURN Beta Data", "ok"},
      {user.outside("data"), "ok"},
      {"relative/data", "Private storage requires an absolute local drive path"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(check_reserved_location(c.path)), c.error) << c.path;
}

TEST(ReservedLocationTest, DevelopmentRunsInTheLegacyDatasetOnlyOnceItIsMarked) {
  FreshHome user;
  const std::string legacy = user.home() + "/.vurn";
  // The legacy dataset is refused even while it is absent, and asking must not create it.
  EXPECT_EQ(error_of(check_development_dataset(legacy)), kReservedLocationText);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(error_of(check_development_dataset(user.config_home() + "/com.telvaro.vurn.release/d")),
            kReservedLocationText);

  fs::create_directory(legacy);
  // Set explicitly, because create_directory leaves the mode to the umask.
  fs::permissions(legacy, fs::perms::owner_all);
  ASSERT_TRUE(create_development_ownership(legacy));
  // The path refused above now passes, since the folder exists and carries the marker.
  EXPECT_EQ(error_of(check_development_dataset(legacy)), "ok");
}

}  // namespace
}  // namespace vurn::platform::installation

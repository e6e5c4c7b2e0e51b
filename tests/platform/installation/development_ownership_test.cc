/*
 * Follows the marker file that ties a data directory to its user and path. A directory is first
 * checked, then claimed by writing the marker, and from then on start settings are read from and
 * recorded in that marker. The refusals cover data without a marker, a marker copied from
 * elsewhere, an odd file type and an unreadable marker.
 */
#include "platform/installation/development_ownership.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/installation/record_files.h"
#include "support/temp_dir.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

std::string error_of(const Result<std::string>& r) { return r ? "ok" : r.error().message(); }

TEST(DevelopmentOwnershipTest, AFreshDirectoryIsClaimedOnceAndOwnedAfterwards) {
  TempDir root;
  const std::string data = root / "new/data";
  // Neither "new" nor "data" exists yet. The check accepts the path and returns it, but leaves no
  // marker; claiming is the separate call below.
  auto dir = check_development_dataset(data);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, data);
  EXPECT_EQ(*check_dataset_marker(data), false);
  ASSERT_TRUE(create_development_ownership(data));
  EXPECT_EQ(*check_dataset_marker(data), true);
  EXPECT_EQ(*read_start_settings(data), (StartSettings{false, false}));

  const std::string marker = read_file(data + "/control/windows-development.json");
  EXPECT_FALSE(create_development_ownership(data));  // never overwrites
  EXPECT_EQ(read_file(data + "/control/windows-development.json"), marker);

  // Owned data is no reason to refuse.
  write_file(data + "/config.toml", "");
  EXPECT_EQ(error_of(check_development_dataset(data)), "ok");

  ASSERT_TRUE(record_start_settings(data, {true, true}));
  EXPECT_EQ(*read_start_settings(data), (StartSettings{true, true}));
  auto rewritten = read_development(data, "bad");
  // The 10 characters of the key plus the three of ":" between quotes give 13, which fits marker
  // text without a space after the colon; the next 36 characters are the id. It must survive the
  // rewrite made by recording the settings.
  EXPECT_EQ((*rewritten)->dataset_id, marker.substr(marker.find("dataset_id") + 13, 36));
}

TEST(DevelopmentOwnershipTest, UnmarkedDataIsNeverAdopted) {
  // Each name is tried alone in a new root, so each one is enough for a refusal by itself.
  // "identity" is made as a folder, the others as files.
  for (const char* name : {"config.toml", "vurn.sqlite", ".env", "identity"}) {
    TempDir root;
    fs::create_directory(root / "data");
    if (std::string(name) == "identity") fs::create_directory(root / "data/identity");
    else write_file(root / ("data/" + std::string(name)), "x");
    EXPECT_EQ(error_of(check_development_dataset(root / "data")),
              "Existing Windows data requires explicit migration; development adoption refused")
        << name;
    // The refusal must come before anything is created, so not even the control folder may appear.
    EXPECT_FALSE(fs::exists(root / "data/control")) << name;
  }
}

TEST(DevelopmentOwnershipTest, AMarkerOfAnotherPathOrAnOddEntryIsRefused) {
  TempDir root;
  const std::string first = root / "first";
  ASSERT_TRUE(check_development_dataset(first));
  ASSERT_TRUE(create_development_ownership(first));
  // The copied marker is intact, but it was written for "first", so it does not make "second" an
  // owned directory.
  fs::create_directories(root / "second/control");
  fs::copy_file(first + "/control/windows-development.json",
                root / "second/control/windows-development.json");
  EXPECT_EQ(error_of(check_development_dataset(root / "second")),
            "Dataset ownership does not match the current user and path");

  // The link's target is never created. The entry itself has to be examined, since following the
  // link would find nothing, and the valid marker in this directory does not excuse it.
  fs::create_symlink(root / "elsewhere", first + "/vurn.sqlite");
  EXPECT_EQ(error_of(check_development_dataset(first)),
            "Private path is a reparse point, hard link or unexpected file type");
}

TEST(DevelopmentOwnershipTest, StartSettingsNeedAReadableMarker) {
  TempDir root;
  fs::create_directories(root / "data/control");
  EXPECT_EQ(read_start_settings(root / "data").error().message(), "Windows ownership missing");
  EXPECT_EQ(record_start_settings(root / "data", {}).error().message(), "Windows ownership missing");
  // A truncated marker is reported differently from an absent one, and the marker check fails here
  // too instead of answering false as it does for an unclaimed directory.
  write_file(root / "data/control/windows-development.json", "{");
  EXPECT_EQ(read_start_settings(root / "data").error().message(), "Invalid Windows ownership");
  EXPECT_EQ(check_dataset_marker(root / "data").error().message(), "Invalid VURN dataset marker");
}

}  // namespace
}  // namespace vurn::platform::installation

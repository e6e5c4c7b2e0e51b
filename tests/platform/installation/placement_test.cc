/*
 * Checks three placement rules: kept data and code must not overlap, a receipt with legacy data
 * must carry its provenance, and a stage moves only to a path where nothing exists. Error texts
 * are mostly compared with shared constants. The overlap and publish tests use real temporary
 * folders, as links and existing targets matter to them.
 */
#include "platform/installation/placement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/private_files/private_path.h"
#include "support/temp_dir.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::TempDir;

TEST(RetainedDataTest, OverlapsAreFoundInEveryForm) {
  TempDir dir;
  const std::string base = dir.path().string();
  fs::create_directories(base + "/code/app");
  fs::create_directories(base + "/Data");
  fs::create_symlink(base + "/code/app", base + "/alias");
  struct Case {
    std::vector<std::string> retained;
    std::string path;
    bool overlaps;
  };
  // Overlap counts in both directions, kept data inside the code path or around it, and compares
  // whole path components, so Data and DataX are apart. A difference of letter case, a trailing
  // slash or a backslash does not hide it.
  const Case cases[] = {
      {{base + "/Data"}, base + "/Data", true},
      {{base + "/Data/backups/b1"}, base + "/Data", true},
      {{base + "/Data"}, base + "/Data/sub", true},
      {{base + "/Data"}, base + "/DataX", false},
      {{base + "/DataX"}, base + "/Data", false},
      {{base + "/data/"}, base + "/Data", true},
      {{base + "\\Data"}, base + "/Data", true},
      {{base + "/other", base + "/code/app/keep"}, base + "/code", true},
      {{base + "/Data"}, base + "/code", false},
      // Kept data behind a link into the code folder.
      {{base + "/alias/backup"}, base + "/code/app", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retained.front() + " / " + c.path);
    auto checked = check_retained_data(c.retained, c.path);
    if (c.overlaps) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), kRetainedOverlapText);
    } else {
      EXPECT_TRUE(checked);
    }
  }
}

TEST(LegacyProvenanceTest, RetainedDataClearOfCodeAndLegacyCredentialsRecorded) {
  domain::model::Receipt receipt;
  receipt.backup = "/home/u/Data/backups/b";
  domain::installation::Binding owner;
  owner.package = "/home/u/app";
  owner.development = false;
  EXPECT_TRUE(check_legacy_provenance("/home/u/Data", receipt, owner));
  // From here the receipt names old data but no other legacy source, which is refused for a
  // production owner.
  receipt.legacy_data_dir = "/home/u/old";
  EXPECT_EQ(check_legacy_provenance("/home/u/Data", receipt, owner).error().message(), kLegacyProvenanceMissingText);
  owner.development = true;
  EXPECT_TRUE(check_legacy_provenance("/home/u/Data", receipt, owner)) << "a development owner stops early";
  // The overlap is reported even for a development owner, so that check runs before the early
  // stop.
  owner.package = "/home/u/Data/code";
  EXPECT_EQ(check_legacy_provenance("/home/u/Data", receipt, owner).error().message(), kRetainedOverlapText);
}

TEST(PublishTargetTest, TheStageMovesOnlyOntoNothing) {
  TempDir dir;
  const std::string stage = dir / "stage";
  const std::string target = dir / "target";
  fs::create_directories(stage);
  vurn::testing::write_file(stage + "/file", "staged");
  // A plain rename() can replace an empty folder, so this target has to be refused explicitly.
  fs::create_directories(target);
  auto refused = publish_target(stage, target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kTargetExistsText);
  EXPECT_TRUE(fs::exists(stage + "/file"));
  fs::remove(target);
  fs::create_symlink("/nowhere", target);
  EXPECT_EQ(publish_target(stage, target).error().message(), kTargetExistsText) << "a dangling link is a target";
  fs::remove(target);
  EXPECT_EQ(publish_target(stage, dir / "no/such/folder").error().message(), kPublicationFailedText);
  EXPECT_TRUE(fs::exists(stage + "/file"));
  ASSERT_TRUE(publish_target(stage, target));
  EXPECT_EQ(vurn::testing::read_file(target + "/file"), "staged");
  EXPECT_FALSE(fs::exists(stage));
  // The target exists by now, so the path error shows that the stage path is checked before the
  // target.
  EXPECT_EQ(publish_target("relative", target).error().message(),
            vurn::platform::validate_private_path("relative").error().message());
}

}  // namespace
}  // namespace vurn::platform::installation

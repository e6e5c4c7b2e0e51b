/*
 * Claims stage folders beside a target and sweeps the ones left over, then checks on disk what
 * remains. A stage is a folder under the parent whose name starts with the prefix; its record lies
 * next to it under the same name plus kStageClaimSuffix. The sweep has to match on the target and
 * spare a stage whose claim is still held.
 */
#include "platform/files/stage_claim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/killed_stage.h"
#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".vurn-test-stage-";

std::string stage_left_by_killed_run(const std::string& parent, const std::string& target) {
  return vurn::testing::stage_left_by_killed_run(parent, kPrefix, target);
}

class StageClaimTest : public ::testing::Test {
 protected:
  StageClaimTest() : parent_(fs::canonical(root_.path()).string()), target_(parent_ + "/code") {}
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(parent_), fs::directory_iterator()));
  }

  // Members initialise in this order and are built from the one above, so root_ must stay before
  // parent_, and parent_ before target_.
  vurn::testing::TempDir root_;
  std::string parent_;
  std::string target_;
};

TEST_F(StageClaimTest, AClaimedStageIsPrivateAndItsRecordGoesWithTheClaim) {
  {
    auto claim = claim_new_stage(parent_, kPrefix, target_);
    ASSERT_TRUE(claim) << claim.error().message();
    EXPECT_TRUE(claim->path().starts_with(parent_ + "/" + std::string(kPrefix)));
    EXPECT_EQ(fs::status(claim->path()).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(claim->path() + std::string(kStageClaimSuffix)));
    // A live run's stage is never taken away, not even by this process.
    ASSERT_TRUE(remove_stale_stages(parent_, kPrefix, target_));
    EXPECT_TRUE(fs::exists(claim->path()));
    // The stage is taken away by hand, so the zero count after the block depends on the claim's
    // end removing the record.
    fs::remove(claim->path());
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(StageClaimTest, OnlyAnUnheldStageOfTheSameTargetIsRemoved) {
  const std::string stale = stage_left_by_killed_run(parent_, target_);
  // With an empty path the next lines would create and fill /resources at the root of the file
  // system.
  ASSERT_FALSE(stale.empty());
  fs::create_directories(stale + "/resources");
  std::ofstream(stale + "/resources/file") << "x";
  const std::string record = stale + std::string(kStageClaimSuffix);
  ASSERT_TRUE(fs::exists(record));
  const std::string other = stage_left_by_killed_run(parent_, parent_ + "/other");
  // A stage without a record, and a record whose stage is a link to a
  // folder elsewhere.
  const std::string unclaimed = parent_ + "/" + std::string(kPrefix) + "0b0e8f7e-3a52-4c5e-9d0a-6f1d2c3b4a59";
  fs::create_directory(unclaimed);
  const std::string linked = stage_left_by_killed_run(parent_, target_);
  // Only the folder is replaced by the link; its record stays, so the name still looks like a
  // claimed stage of this target.
  fs::remove(linked);
  fs::create_directory(parent_ + "/elsewhere");
  std::ofstream(parent_ + "/elsewhere/kept") << "x";
  fs::create_directory_symlink(parent_ + "/elsewhere", linked);

  ASSERT_TRUE(remove_stale_stages(parent_, kPrefix, target_));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(other + std::string(kStageClaimSuffix)));
  EXPECT_TRUE(fs::exists(unclaimed));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::exists(linked + std::string(kStageClaimSuffix)));
  EXPECT_TRUE(fs::exists(parent_ + "/elsewhere/kept"));

  // A record left without its stage (killed after the stage moved onto the
  // target) goes as well.
  const std::string moved = stage_left_by_killed_run(parent_, parent_ + "/other");
  fs::remove(moved);
  // One sweep has two cases to clear for this target: the whole stage spared above and the record
  // that stands alone.
  ASSERT_TRUE(remove_stale_stages(parent_, kPrefix, parent_ + "/other"));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(fs::exists(moved + std::string(kStageClaimSuffix)));
}

}  // namespace
}  // namespace vurn::platform

/*
 * Checks that a running count of changes in a folder rises when entries come or go, but not when
 * an existing one is written.
 */
#include "platform/session/device_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

namespace fs = std::filesystem;

TEST(DeviceChangesTest, EntriesThatAppearOrLeaveAreCountedAndNothingElse) {
  vurn::testing::TempDir dir;
  const std::string folder = fs::canonical(dir.path()).string();
  DeviceChanges changes(folder);
  EXPECT_EQ(changes.count(), 0u);
  vurn::testing::write_file(folder + "/video0", "");
  EXPECT_EQ(changes.count(), 1u);
  vurn::testing::write_file(folder + "/video0", "x");  // a write is no device change
  EXPECT_EQ(changes.count(), 1u);
  fs::rename(folder + "/video0", folder + "/video1");
  fs::remove(folder + "/video1");
  // The rename counts twice, one name leaving and another appearing, and the removal once: 1 + 2 +
  // 1 = 4.
  EXPECT_EQ(changes.count(), 4u);
  EXPECT_EQ(changes.count(), 4u);

  DeviceChanges missing(folder + "/none");
  EXPECT_EQ(missing.count(), 0u);
}

}  // namespace
}  // namespace vurn::platform

// A fenced executable: verified by digest when it is fenced, deleted only
// through a deletion fence and only while its path still names the file
// held; a preservation fence never deletes it.

#include "platform/installation/legacy_executable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "domain/operation/fingerprint.h"
#include "support/temp_dir.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::read_file;
using vurn::testing::write_file;

template <class T>
std::string message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

constexpr const char* kProgram = "#!/bin/sh\nexit 0\n";

class LegacyExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(base(), fs::perms::owner_all);
    write_file(path(), kProgram);
  }
  std::string base() const { return fs::canonical(dir_.path()).string(); }
  std::string path() const { return base() + "/vurn-service"; }

  vurn::testing::TempDir dir_;
};

TEST_F(LegacyExecutableTest, OnlyADeletionFenceDeletesTheFileItHolds) {
  const std::string digest = domain::operation::sha256_hex(kProgram);
  auto kept = fence_legacy_executable(path(), digest);
  ASSERT_TRUE(kept) << message(kept);
  EXPECT_EQ(message(delete_legacy_executable(std::move(*kept))), kPreservationFenceText);
  EXPECT_EQ(read_file(path()), kProgram);

  auto fence = fence_legacy_executable(path(), digest, FenceMode::deletion);
  ASSERT_TRUE(fence) << message(fence);
  EXPECT_EQ(message(delete_legacy_executable(std::move(*fence))), "ok");
  EXPECT_FALSE(fs::exists(path()));
}

// The path no longer names the fenced file: replaced by another, or gone.
TEST_F(LegacyExecutableTest, AFileReplacedOrGoneAfterFencingIsNotDeleted) {
  auto replaced = fence_legacy_executable(path(), std::nullopt, FenceMode::deletion);
  ASSERT_TRUE(replaced) << message(replaced);
  write_file(base() + "/other", "another program");
  fs::rename(base() + "/other", path());
  EXPECT_EQ(message(delete_legacy_executable(std::move(*replaced))), kCodeFileBusyText);
  EXPECT_EQ(read_file(path()), "another program");

  auto gone = fence_legacy_executable(path(), std::nullopt, FenceMode::deletion);
  ASSERT_TRUE(gone) << message(gone);
  fs::remove(path());
  EXPECT_EQ(message(delete_legacy_executable(std::move(*gone))), kCodeFileBusyText);
}

TEST_F(LegacyExecutableTest, AChangedFileIsNotFenced) {
  EXPECT_EQ(message(fence_legacy_executable(path(), std::string(64, '0'), FenceMode::deletion)),
            kLegacyExecutableChangedText);
  EXPECT_EQ(read_file(path()), kProgram);
}

}  // namespace
}  // namespace vurn::platform::installation

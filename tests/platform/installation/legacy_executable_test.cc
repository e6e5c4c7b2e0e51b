// A fenced executable: verified by digest when it is fenced, deleted only
// through a deletion fence and only while its path still names the file
// held; a preservation fence never deletes it; never fenced while a
// process runs it.

#include "platform/installation/legacy_executable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "domain/operation/fingerprint.h"
#include "support/child_process.h"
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

// A copy of a real program: another file of the same name and content may
// run; the copy itself, started under another name that was then moved
// onto the fenced path, may not, in either mode, until it has ended.
TEST_F(LegacyExecutableTest, ACopyIsNotFencedWhileAProcessRunsIt) {
  const std::string copy = base() + "/sleep";
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_all);
  auto image = [](const vurn::testing::ChildProcess& child) {
    std::error_code ignored;
    return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe", ignored).string();
  };
  {
    vurn::testing::ChildProcess original("/bin/sleep", {"60"});
    ASSERT_TRUE(vurn::testing::eventually([&] { return image(original) == fs::canonical("/bin/sleep"); }));
    EXPECT_EQ(message(fence_legacy_executable(copy, std::nullopt)), "ok");
  }
  const std::string started = base() + "/started";
  fs::rename(copy, started);
  {
    vurn::testing::ChildProcess running(started, {"60"});
    ASSERT_TRUE(vurn::testing::eventually([&] { return image(running) == started; }));
    fs::rename(started, copy);
    EXPECT_EQ(message(fence_legacy_executable(copy, std::nullopt)), kLegacyExecutableRunningText);
    EXPECT_EQ(message(fence_legacy_executable(copy, std::nullopt, FenceMode::deletion)),
              kLegacyExecutableRunningText);
    EXPECT_TRUE(fs::exists(copy));
  }
  EXPECT_EQ(message(fence_legacy_executable(copy, std::nullopt)), "ok");
}

}  // namespace
}  // namespace vurn::platform::installation

// A fenced executable: verified by digest when it is fenced, deleted only
// through a deletion fence and only while its path still names the file
// held; a preservation fence never deletes it; never fenced while a
// process runs it, and not started while it is fenced.

#include "platform/installation/legacy_executable.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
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

// Starts the program and waits for it: its exit status, or the error that
// kept it from starting (as a negative number).
int start(const std::string& program) {
  pid_t pid = 0;
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("0"), nullptr};
  char* const envp[] = {nullptr};
  if (const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp); error != 0) {
    return -error;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -EINTR;
  return WEXITSTATUS(status);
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

// While a fence of either mode lives, the file cannot be started, whatever
// path names it; once the fence is dropped it starts again.
TEST_F(LegacyExecutableTest, AFencedCopyCannotBeStartedUntilTheFenceIsDropped) {
  const std::string copy = base() + "/sleep";
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_all);
  ASSERT_EQ(start(copy), 0);
  for (const FenceMode mode : {FenceMode::preservation, FenceMode::deletion}) {
    auto fence = fence_legacy_executable(copy, std::nullopt, mode);
    ASSERT_TRUE(fence) << message(fence);
    EXPECT_EQ(start(copy), -ETXTBSY);
    fs::create_hard_link(copy, base() + "/other-name");
    EXPECT_EQ(start(base() + "/other-name"), -ETXTBSY);
    fs::remove(base() + "/other-name");
    fence->file.reset();
    EXPECT_EQ(start(copy), 0);
  }
}

// A file this user may not write to could not be held against a start, so
// it is not fenced; nor is it changed.
TEST_F(LegacyExecutableTest, AFileThatCannotBeHeldForWritingIsNotFenced) {
  fs::permissions(path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(message(fence_legacy_executable(path(), std::nullopt)), kLegacyExecutableUnavailableText);
  EXPECT_EQ(message(fence_legacy_executable(path(), std::nullopt, FenceMode::deletion)),
            kLegacyExecutableUnavailableText);
  fs::permissions(path(), fs::perms::owner_all);
  EXPECT_EQ(read_file(path()), kProgram);
}

}  // namespace
}  // namespace vurn::platform::installation

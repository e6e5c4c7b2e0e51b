/*
 * Checks that leftovers of interrupted private writes are recognised by name and swept, while
 * look-alikes, another user's files and files still being written survive. An flock tells a live
 * write from a dead one: it goes away with its descriptor, so closing that or killing the process
 * makes the file stale. The earlier tests stay within one process; the last one kills a forked
 * helper program midway, then runs the helper again to open the directory and clean up.
 */
#include "platform/private_files/private_temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/private_files/private_file.h"
#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

namespace fs = std::filesystem;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::temp_files_in;
using vurn::testing::write_file;

const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kTemp = ".vurn-write-" + kUuid;

TEST(PrivateTempFileTest, RecognisesOnlyItsOwnNames) {
  EXPECT_TRUE(is_private_temp_name(kTemp));
  // Near misses, each off in one way: no UUID, a word in its place, upper-case hex, one character
  // too many, one too few, an underscore for a hyphen, a leading character.
  for (const std::string& name : std::initializer_list<std::string>{
           ".vurn-write-", ".vurn-write-notes", ".vurn-write-0F8FAD5B-D9CB-469F-A165-70867728950E",
        kTemp + "x", kTemp.substr(0, kTemp.size() - 1), ".vurn-write-0f8fad5b_d9cb-469f-a165-70867728950e",
        "x" + kTemp}) {
    EXPECT_FALSE(is_private_temp_name(name)) << name;
  }
}

TEST(PrivateTempFileTest, AWriteRemovesStaleTemporaryFilesAndNothingElse) {
  TempDir root;
  const fs::path dir = root.path();
  const std::string stale = root / kTemp;
  // This name, like those of the folder and the link below, has the full valid form, so only the
  // lock or the file type can spare the entry.
  const std::string held = root / ".vurn-write-11111111-2222-4333-8444-555555555555";
  const std::string unlike = root / ".vurn-write-notes";
  const std::string folder = root / ".vurn-write-22222222-2222-4333-8444-555555555555";
  const std::string link = root / ".vurn-write-33333333-2222-4333-8444-555555555555";
  write_file(stale, "left by a crash");
  write_file(held, "being written");
  write_file(unlike, "the user's");
  fs::create_directory(folder);
  ASSERT_EQ(::symlink(unlike.c_str(), link.c_str()), 0);
  // A read-only descriptor is enough for flock. The lock belongs to this open file description, so
  // a second open of the file conflicts with it even within the same process.
  const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  ASSERT_TRUE(write_private_file(root / "f", "v", std::nullopt));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(read_file(held), "being written");
  EXPECT_EQ(read_file(unlike), "the user's");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(link));
  ::close(writer);

  // Giving a file away takes root, so other users skip this part. The name is free again because
  // the write above removed the stale file.
  if (::geteuid() == 0) {
    write_file(stale, "another user's");
    ASSERT_EQ(::chown(stale.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(write_private_file(root / "f", "w", std::string("v")));
    EXPECT_EQ(read_file(stale), "another user's");
  }
  // The lock is gone, so that file is stale now.
  ASSERT_TRUE(write_private_file(root / "g", "v", std::nullopt));
  EXPECT_FALSE(fs::exists(held));
}

TEST(PrivateTempFileTest, CreatedFilesAreLockedUntilClosed) {
  TempDir root;
  auto dir = PrivateDirectory::open(root.path().string());
  ASSERT_TRUE(dir);
  auto temp = create_private_temp_file(dir->fd());
  ASSERT_TRUE(temp);
  EXPECT_TRUE(is_private_temp_name(temp->name));
  remove_stale_private_temp_files(dir->fd());
  EXPECT_TRUE(fs::exists(root / temp->name));
  // Closing the descriptor drops the lock, so the same call that spared the file above now removes
  // it.
  temp->fd.reset();
  remove_stale_private_temp_files(dir->fd());
  EXPECT_FALSE(fs::exists(root / temp->name));
}

// Returns the child's pid, or -1 when fork fails, which the caller's check for a positive pid
// catches. A child whose exec fails leaves through _exit, so it runs none of the test process's
// exit handlers.
pid_t start_writer(const std::string& dir, std::size_t bytes) {
  const std::string size = std::to_string(bytes);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(VURN_PRIVATE_WRITE_LOOP, VURN_PRIVATE_WRITE_LOOP, "write", dir.c_str(), size.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Polls every 200 microseconds so that the kill can follow soon after the temporary file appears.
bool wait_for_temp_file(const fs::path& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (temp_files_in(dir) > 0) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

TEST(PrivateTempFileTest, WritesKilledMidwayLeaveNothingAfterTheNextOpen) {
  TempDir root;
  const std::size_t bytes = 4u * 1024 * 1024;
  int left_behind = 0;
  for (int round = 0; round < 5; ++round) {
    const pid_t writer = start_writer(root.path().string(), bytes);
    ASSERT_GT(writer, 0);
    // The result is checked only after the kill and the waitpid, so a failed round leaves no
    // writer running.
    const bool writing = wait_for_temp_file(root.path());
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(writing) << "the writer never started a write";
    // Fails if the helper ended by itself, for instance with 127 because it could not be executed.
    ASSERT_TRUE(WIFSIGNALED(status));
    // A single kill may land between two writes and leave nothing, so only the sum over the rounds
    // has to be positive.
    left_behind += temp_files_in(root.path());
  }
  EXPECT_GT(left_behind, 0);  // the kills did land mid-write

  const pid_t opener = ::fork();
  if (opener == 0) {
    ::execl(VURN_PRIVATE_WRITE_LOOP, VURN_PRIVATE_WRITE_LOOP, "open", root.path().c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(opener, &status, 0), opener);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(temp_files_in(root.path()), 0);
  const std::string big = read_file(root / "big");
  // Content, if there is some, must come from one whole write: 4 MiB of one repeated byte, where a
  // mix of different writes would show a second value.
  if (!big.empty()) {
    EXPECT_EQ(big.size(), bytes);
    EXPECT_EQ(big.find_first_not_of(big[0]), std::string::npos);  // never a torn file
  }
}

}  // namespace
}  // namespace vurn::platform

/*
 * Checks the lock that keeps a second instance out of a data folder. Acquiring it creates the
 * folder and the lock file if needed, and the lock lasts as long as the returned object or the
 * process that holds it. The tests try a second holder in the same process, in a forked one and
 * among eight racing ones, then try lock files and folders that must be refused. Forked children
 * report one byte through a pipe and wait to be killed, so the parent knows when a lock is held.
 */
#include "platform/files/executor_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

namespace fs = std::filesystem;
using vurn::testing::mode_of;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

// kConflict is the text when someone else holds the lock, kIdentity when the path is not a plain
// file or folder. The tests compare exact texts so that one refusal cannot pass for the other.
const std::string kConflict = "Cannot open private file; access, type or sharing conflict";
const std::string kIdentity = "Private path is a reparse point, hard link or unexpected file type";

// The lock is dropped on return, so "held" means it could be taken and leaves nothing locked for
// the next check.
std::string lock_error(const std::string& dir) {
  auto lock = acquire_instance_lock(dir);
  return lock ? "held" : lock.error().message();
}

// Neither folder exists at first, and both are created for the owner only. The second attempt
// comes from the same process, where a classic fcntl record lock would not conflict; this one
// must.
TEST(ExecutorLockTest, HeldUntilDroppedAndExclusiveWithinTheProcess) {
  TempDir root;
  const std::string data = root / "a/data";
  {
    auto first = acquire_instance_lock(data);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(lock_error(data), kConflict);
    EXPECT_EQ(mode_of(root / "a"), 0700u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data + "/instance.lock"), 0600u);
    // Another lock name in the same folder is another lock.
    EXPECT_TRUE(open_executor_lock(data, kInstallLockName));
  }
  EXPECT_EQ(lock_error(data), "held");
  EXPECT_TRUE(fs::exists(data + "/instance.lock"));  // never removed
}

// lock_refused swaps any failure for the caller's own text, except an error of the read-only kind,
// which passes through unchanged. The kind decides, not the words.
TEST(ExecutorLockTest, ARefusalKeepsOnlyAReadOnlyFolderAsItsCause) {
  TempDir root;
  const std::string data = root / "data";
  auto first = acquire_instance_lock(data);
  ASSERT_TRUE(first) << first.error().message();
  auto second = acquire_instance_lock(data);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), Error::conflict(kConflict));
  EXPECT_EQ(lock_refused(second.error(), "running").error().message(), "running");
  const Error read_only = Error::read_only(std::string(kDataDirectoryReadOnlyText));
  EXPECT_EQ(lock_refused(read_only, "running").error(), read_only);
  // The same words without the kind are any other failure.
  const Error same_words{std::string(kDataDirectoryReadOnlyText)};
  EXPECT_EQ(lock_refused(same_words, "running").error().message(), "running");
}

// The parent waits for the child's byte before it tries, so the lock is certainly taken by then.
// After the kill it waits for the child to be gone, since the lock is released only when the
// process ends.
TEST(ExecutorLockTest, AnotherProcessHoldingTheLockRefusesThisOne) {
  TempDir root;
  const std::string data = root / "data";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto lock = acquire_instance_lock(data);
    const char byte = lock ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, '1');
  EXPECT_EQ(lock_error(data), kConflict);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // A holder that ended leaves the file behind; it is simply taken again.
  EXPECT_EQ(lock_error(data), "held");
  ::close(ready[0]);
  ::close(ready[1]);
}

// The data folder does not exist yet, so the children race to create it as well as to lock the
// file. Each reports W for won, L for the expected conflict or ? for any other error, so a failure
// while creating the folder would show up.
TEST(ExecutorLockTest, OfManyProcessesRacingForTheLockExactlyOneHoldsIt) {
  TempDir root;
  const std::string data = root / "data";
  constexpr int kRacers = 8;
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  pid_t racers[kRacers];
  for (pid_t& racer : racers) {
    racer = ::fork();
    if (racer == 0) {
      auto lock = acquire_instance_lock(data);
      const char byte = lock ? 'W' : (lock.error().message() == kConflict ? 'L' : '?');
      (void)!::write(results[1], &byte, 1);
      ::pause();  // a winner keeps its lock until the test ends it
      ::_exit(0);
    }
  }
  std::string seen;
  // All eight answers are read before any child is killed. Otherwise a dead winner would free the
  // lock and a late child could win too.
  while (seen.size() < kRacers) {
    char byte = 0;
    ASSERT_EQ(::read(results[0], &byte, 1), 1);
    seen += byte;
  }
  for (pid_t racer : racers) {
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
  }
  ::close(results[0]);
  ::close(results[1]);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 'W'), 1) << seen;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 'L'), kRacers - 1) << seen;
}

// Only root can give a file away, so the test is skipped for other users.
TEST(ExecutorLockTest, ALockFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir root;
  fs::create_directory(root / "data");
  write_file(root / "data/instance.lock", "");
  ASSERT_EQ(::chown((root / "data/instance.lock").c_str(), 65534, 65534), 0);
  EXPECT_EQ(lock_error(root / "data"), "Private file belongs to another Windows user");
}

// Opening must not truncate the file, and a mode that is too wide is narrowed from 0644 to 0600.
TEST(ExecutorLockTest, AStaleLockFileIsOpenedAgainWithItsContentUntouched) {
  TempDir root;
  fs::create_directory(root / "data");
  write_file(root / "data/instance.lock", "left by an old process");
  ::chmod((root / "data/instance.lock").c_str(), 0644);
  EXPECT_EQ(lock_error(root / "data"), "held");
  EXPECT_EQ(read_file(root / "data/instance.lock"), "left by an old process");
  EXPECT_EQ(mode_of(root / "data/instance.lock"), 0600u);
}

// Every layout must give the same text, so a link, a folder or a pipe is not mistaken for a lock
// in use. Each case builds its layout in a fresh folder, and data_dir is the path below it that is
// then locked.
TEST(ExecutorLockTest, RefusesALockFileOrFolderThatIsNotPlain) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    std::string data_dir;
  };
  const Case cases[] = {
      {"symbolic link at the lock file",
       [](const TempDir& t) {
         fs::create_directory(t / "data");
         write_file(t / "target", "untouched");
         fs::create_symlink(t / "target", t / "data/instance.lock");
       },
       "data"},
      {"dangling symbolic link at the lock file",
       [](const TempDir& t) {
         fs::create_directory(t / "data");
         // Creating a file through this link would make the missing target, so the link has to be
         // noticed and not followed.
         fs::create_symlink(t / "missing", t / "data/instance.lock");
       },
       "data"},
      {"folder at the lock file",
       [](const TempDir& t) { fs::create_directories(t / "data/instance.lock"); }, "data"},
      {"hard-linked lock file",
       [](const TempDir& t) {
         fs::create_directory(t / "data");
         write_file(t / "data/instance.lock", "");
         // The second name gives the file a link count of 2, the only thing that sets it apart
         // from a plain lock file.
         fs::create_hard_link(t / "data/instance.lock", t / "second");
       },
       "data"},
      {"pipe at the lock file",
       [](const TempDir& t) {
         // Opening a pipe for one direction normally waits for the other end, so the refusal must
         // come without that wait or the test would hang.
         fs::create_directory(t / "data");
         ::mkfifo((t / "data/instance.lock").c_str(), 0600);
       },
       "data"},
      {"symbolic link as the data directory",
       [](const TempDir& t) {
         fs::create_directory(t / "real");
         fs::create_directory_symlink(t / "real", t / "data");
       },
       "data"},
      {"symbolic link above the data directory",
       [](const TempDir& t) {
         // The last folder is a real one and only its parent is a link, so checking the data
         // directory alone would not be enough.
         fs::create_directories(t / "real/data");
         fs::create_directory_symlink(t / "real", t / "link");
       },
       "link/data"},
  };
  for (const Case& c : cases) {
    TempDir root;
    c.make(root);
    EXPECT_EQ(lock_error(root / c.data_dir), kIdentity) << c.name;
  }
  // The first layout is built again to look at the link's target afterwards: a refused attempt
  // must not have emptied it or written to it.
  TempDir root;
  cases[0].make(root);
  (void)lock_error(root / "data");
  EXPECT_EQ(read_file(root / "target"), "untouched");
}

}  // namespace
}  // namespace vurn::platform

// Changes made by another program while a private write or removal is under
// way. The test binary interposes fsync, which a write calls on its temporary
// file between its change check and its rename, and pread, which reads the
// file for the change check, to act at exactly those moments.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/private_files/private_file.h"
#include "support/temp_dir.h"

namespace {

std::function<void(int)> g_before_fsync;
// Called once a read of the named file has reached its end.
std::string g_read_path;
std::function<void()> g_after_read;

std::string path_of(int fd) {
  char target[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool is_temp_file(int fd) { return path_of(fd).find("/.vurn-write-") != std::string::npos; }

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  if (g_before_fsync && is_temp_file(fd)) std::exchange(g_before_fsync, nullptr)(fd);
  return real(fd);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static const auto real = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
  const ssize_t n = real(fd, buffer, size, offset);
  if (n == 0 && g_after_read && path_of(fd) == g_read_path) std::exchange(g_after_read, nullptr)();
  return n;
}

// Called on the first fstat of the named file, before it is made.
std::string g_stat_path;
std::function<void()> g_before_stat;

extern "C" int fstat(int fd, struct stat* st) {
  using Fstat = int (*)(int, struct stat*);
  static const auto real = reinterpret_cast<Fstat>(::dlsym(RTLD_NEXT, "fstat"));
  if (g_before_stat && path_of(fd) == g_stat_path) std::exchange(g_before_stat, nullptr)();
  return real(fd, st);
}

namespace vurn::platform {
namespace {

using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::temp_files_in;
using vurn::testing::write_file;

const std::string kChanged = "Private file changed externally; reload before saving";

void write_in_place(const std::string& path, const std::string& bytes, off_t at) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(PrivateWriteRaceTest, AnInPlaceEditDuringTheWriteIsKeptAndTheSaveRefused) {
  const struct {
    const char* what;
    std::string edit;
    off_t at;
    std::string after;
  } cases[] = {
      {"same size", "OLD", 0, "OLD"},
      {"grown", "er", 3, "older"},
      {"same bytes again", "old", 0, "old"},
  };
  for (const auto& c : cases) {
    TempDir root;
    const std::string file = root / "f";
    write_file(file, "old");
    g_before_fsync = [&](int) { write_in_place(file, c.edit, c.at); };
    auto result = write_private_file(file, "new", std::string("old"));
    g_before_fsync = nullptr;
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(), kChanged) << c.what;
    EXPECT_EQ(read_file(file), c.after) << c.what;
    EXPECT_EQ(temp_files_in(root.path()), 0) << c.what;
  }
}

TEST(PrivateWriteRaceTest, AnInPlaceEditAfterTheRemovalsCheckKeepsTheFile) {
  TempDir root;
  const std::string file = root / "f";
  write_file(file, "old");
  g_read_path = file;
  g_after_read = [&] { write_in_place(file, "OLD", 0); };
  auto result = remove_private_file(file, "old");
  g_after_read = nullptr;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Private file changed; nothing removed");
  EXPECT_EQ(read_file(file), "OLD");
}

TEST(PrivateWriteRaceTest, AnInPlaceEditRightAfterTheWritesCheckIsKept) {
  TempDir root;
  const std::string file = root / "f";
  write_file(file, "old");
  g_read_path = file;
  g_after_read = [&] { write_in_place(file, "OLD", 0); };
  auto result = write_private_file(file, "new", std::string("old"));
  g_after_read = nullptr;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), kChanged);
  EXPECT_EQ(read_file(file), "OLD");
  EXPECT_EQ(temp_files_in(root.path()), 0);
}

// A rename puts a new file at the name right after a read opened the old
// one: the read opens the name again and answers the new bytes, as a read
// just before or after the rename would answer a whole file.
TEST(PrivateWriteRaceTest, AReadOfAFileReplacedMeanwhileReadsTheNewOne) {
  TempDir root;
  const std::string file = root / "f";
  const std::string next = root / "next";
  write_file(file, "old");
  write_file(next, "new");
  ::chmod(next.c_str(), 0600);
  g_stat_path = std::filesystem::canonical(file).string();
  g_before_stat = [&] { ASSERT_EQ(::rename(next.c_str(), file.c_str()), 0); };
  auto read = read_private_file_in(file, 64);
  EXPECT_FALSE(g_before_stat);  // the rename came between the open and the check
  g_before_stat = nullptr;
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, "new");
}

TEST(PrivateWriteRaceTest, AWriteThatNobodyTouchesIsPublished) {
  TempDir root;
  const std::string file = root / "f";
  write_file(file, "old");
  bool reached = false;
  g_before_fsync = [&](int) { reached = true; };
  ASSERT_TRUE(write_private_file(file, "new", std::string("old")));
  EXPECT_TRUE(reached);
  EXPECT_EQ(read_file(file), "new");
}

}  // namespace
}  // namespace vurn::platform

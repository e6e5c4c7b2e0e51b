// Changes made by another program while a private write is under way. The
// test binary interposes fsync, which a write calls on its temporary file
// between its change check and its rename, to act at exactly that moment.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/private_file.h"
#include "support/temp_dir.h"

namespace {

// Armed by a test for one call; while it is empty, fsync passes straight through.
std::function<void(int)> g_before_fsync;

// Finds the descriptor's path through /proc. readlink adds no terminator, so the string is built
// from the returned length.
bool is_temp_file(int fd) {
  char target[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::string(target, static_cast<std::size_t>(n)).find("/.vurn-write-") != std::string::npos;
}

}  // namespace

// The test binary's definition is found before the C library's; RTLD_NEXT looks past it, so the
// call below does not recurse.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  // The exchange empties the hook before running it, so it acts once only.
  if (g_before_fsync && is_temp_file(fd)) std::exchange(g_before_fsync, nullptr)(fd);
  return real(fd);
}

namespace vurn::platform {
namespace {

using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::temp_files_in;
using vurn::testing::write_file;

const std::string kChanged = "Private file changed externally; reload before saving";

// Overwrites bytes of the existing file without truncating it: "er" at offset 3 turns "old" into
// "older".
void write_in_place(const std::string& path, const std::string& bytes, off_t at) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(PrivateWriteRaceTest, AnInPlaceEditDuringTheWriteIsKeptAndTheSaveRefused) {
  // In the last case the content ends up as expected, so comparing bytes alone could not justify
  // the refusal.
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
    // The hook refers to locals of this round, so it must not outlive them if the write returned
    // before its fsync.
    g_before_fsync = nullptr;
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(), kChanged) << c.what;
    EXPECT_EQ(read_file(file), c.after) << c.what;
    EXPECT_EQ(temp_files_in(root.path()), 0) << c.what;
  }
}

TEST(PrivateWriteRaceTest, AWriteThatNobodyTouchesIsPublished) {
  TempDir root;
  const std::string file = root / "f";
  write_file(file, "old");
  // Shows that the hook really runs during a write that succeeds.
  bool reached = false;
  g_before_fsync = [&](int) { reached = true; };
  ASSERT_TRUE(write_private_file(file, "new", std::string("old")));
  EXPECT_TRUE(reached);
  EXPECT_EQ(read_file(file), "new");
}

}  // namespace
}  // namespace vurn::platform

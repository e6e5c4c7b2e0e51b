#include "platform/files/mapped_reads.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vurn::platform {
namespace {

using vurn::testing::TempDir;

// Pages of the file the system holds in its cache, and all of its pages;
// through the test's own descriptor, as closing another would drop its lock.
std::pair<std::size_t, std::size_t> cached_pages(int fd, const std::filesystem::path& file) {
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(file));
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  ::mincore(mapped, size, resident.data());
  ::munmap(mapped, size);
  std::size_t held = 0;
  for (unsigned char r : resident) held += r & 1;
  return {held, resident.size()};
}

// Whether another process finds the whole file write-locked against it.
bool locked_for_others(const std::filesystem::path& file) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The file is read into the cache, and the locks the process holds on it (a
// database's) stay: closing a descriptor of the file would drop them.
TEST(MappedReadsTest, AFileIsReadAheadAndItsLocksStay) {
  TempDir dir;
  const auto file = dir.path() / "ahead.bin";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 20, 'v');
    for (int i = 0; i < 8; ++i) out << block;
  }
  const int held = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_SETLK, &lock), 0);
  ASSERT_TRUE(locked_for_others(file));
  ::fdatasync(held);
  ::posix_fadvise(held, 0, 0, POSIX_FADV_DONTNEED);
  const auto [dropped, pages] = cached_pages(held, file);
  if (dropped * 2 > pages) GTEST_SKIP() << "this file system keeps the file in memory";

  read_ahead_in_background(file);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cached_pages(held, file).first < pages && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(cached_pages(held, file).first, pages);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reading thread's end
  EXPECT_TRUE(locked_for_others(file));
  ::close(held);
  read_ahead_in_background(dir.path() / "missing.bin");  // nothing to read: no failure
}

}  // namespace
}  // namespace vurn::platform

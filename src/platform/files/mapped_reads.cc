#include "platform/files/mapped_reads.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "platform/process/thread_name.h"

namespace vurn::platform {

namespace {

void* mmap_on_demand(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  void* mapped = ::mmap(address, length, protection, flags, fd, offset);
  // Advice only: a mapping it fails on reads as it did.
  if (mapped != MAP_FAILED) (void)::madvise(mapped, length, MADV_RANDOM);
  return mapped;
}

}  // namespace

SystemCall mmap_reading_pages_alone() { return reinterpret_cast<SystemCall>(&mmap_on_demand); }

void read_ahead_in_background(const std::filesystem::path& path) {
  std::thread([path] {
    set_current_thread_name("vurn-read-ahead");
    // At the disk's idle priority: the reads the service waits on go first.
    // "Process" is one thread to ioprio_set, and 0 names the caller.
    constexpr int kWhoProcess = 1;
    constexpr int kCaller = 0;
    constexpr int kIdleClass = 3 << 13;
    (void)::syscall(SYS_ioprio_set, kWhoProcess, kCaller, kIdleClass);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    // One call reads at most the disk's read-ahead window (128 KiB unless
    // set larger): the file is asked for a window at a time.
    constexpr off_t kStep = off_t{128} << 10;
    struct stat file {};
    if (::fstat(fd, &file) == 0) {
      for (off_t at = 0; at < file.st_size; at += kStep) (void)::posix_fadvise(fd, at, kStep, POSIX_FADV_WILLNEED);
    }
  }).detach();
}

}  // namespace vurn::platform

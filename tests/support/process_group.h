#pragma once
// Process checks for the script tests: the live (not zombie) members of a
// process group, read from /proc, and bounded waits until none is left or
// one process has ended; and the writing of a small /bin/sh script with
// mode 0700.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vurn::testing {

// The text of /proc/<pid>/stat, or empty once the process is gone. Read with
// plain read(2): a process that ends mid-read fails it with ESRCH, which a
// stream would throw.
inline std::string read_proc_stat(const std::string& pid) {
  std::string text;
  const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0) text.clear();
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The pids of the processes in group `pgid` that have not ended.
inline std::vector<int> live_group_members(int pgid) {
  std::vector<int> members;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc_stat(name);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    int parent = 0;
    int group = 0;
    fields >> state >> parent >> group;
    if (group == pgid && state != 'Z' && state != 'X') members.push_back(std::stoi(name));
  }
  return members;
}

// True once group `pgid` has no live member; false after `limit`.
inline bool group_ends_within(int pgid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!live_group_members(pgid).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// True once process `pid` has ended (gone, or a zombie nobody reaped yet);
// false after `limit`.
inline bool process_ends_within(int pid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string stat = read_proc_stat(std::to_string(pid));
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Writes "#!/bin/sh" and `body` to `path`, mode 0700.
inline void write_shell_script(const std::string& path, const std::string& body) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0700);
}

}  // namespace vurn::testing

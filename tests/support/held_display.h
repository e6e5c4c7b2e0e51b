#pragma once
// HeldDisplay: an X display number that no server serves and that no other
// server may take (its lock file names this live process), until the test
// serves it itself. For a display whose server the test killed, or one
// picked free for a program to meet before its server starts.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace vurn::testing {

class HeldDisplay {
 public:
  // Holds `display` (":N"), whose server is gone: its stale lock is replaced.
  explicit HeldDisplay(std::string display) : display_(std::move(display)) {
    ::unlink(lock_of(display_).c_str());
    hold();
  }
  // Holds a display number that nothing serves or holds.
  HeldDisplay() {
    std::random_device seed;
    std::uniform_int_distribution<int> pick(2000, 30000);
    for (;;) {
      const std::string n = std::to_string(pick(seed));
      if (std::filesystem::exists("/tmp/.X11-unix/X" + n) || std::filesystem::exists(lock_of(":" + n))) continue;
      display_ = ":" + n;
      if (hold()) return;
    }
  }
  HeldDisplay(const HeldDisplay&) = delete;
  HeldDisplay& operator=(const HeldDisplay&) = delete;
  ~HeldDisplay() {
    if (held_) ::unlink(lock_of(display_).c_str());
  }

  const std::string& display() const { return display_; }

  // An Xvfb on the display; the hold ends. Without a reset when its last
  // client leaves, which would drop a client connecting at that moment.
  std::unique_ptr<ChildProcess> serve() {
    ::unlink(lock_of(display_).c_str());
    held_ = false;
    return std::make_unique<ChildProcess>("/usr/bin/Xvfb",
                                          std::vector<std::string>{display_, "-nolisten", "tcp", "-noreset"},
                                          std::vector<std::string>{"PATH=/usr/bin:/bin"});
  }

 private:
  static std::string lock_of(const std::string& display) { return "/tmp/.X" + display.substr(1) + "-lock"; }

  // The X server's own lock form: the owner's pid in ten columns.
  bool hold() {
    const int fd = ::open(lock_of(display_).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
    if (fd < 0) return false;
    char pid[16];
    const int n = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
    held_ = ::write(fd, pid, static_cast<std::size_t>(n)) == n;
    ::close(fd);
    return held_;
  }

  std::string display_;
  bool held_ = false;
};

// An X server of the test's own on a free display, which DISPLAY then
// names, once it answers (the pointer moved once, so that input has been
// seen); null if it does not come up. Its number lies above those that
// the test environment's servers (below 2000) and servers picking their own
// (`Xvfb -displayfd`, from 0 up) take, so none of theirs takes it while the
// test kills this server and serves it again.
inline std::unique_ptr<ChildProcess> serve_own_display() {
  HeldDisplay held;
  auto server = held.serve();
  ::setenv("DISPLAY", held.display().c_str(), 1);
  for (int i = 0; i < 300 && server->running(); ++i) {
    if (std::system("xdotool mousemove 1 1 >/dev/null 2>&1") == 0) return server;
    ::usleep(100 * 1000);
  }
  return nullptr;
}

}  // namespace vurn::testing

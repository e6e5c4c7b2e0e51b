#pragma once
// SoundServer: a real PulseAudio instance with the one sink "vurn_null",
// started by scripts/test-env.sh under a fresh runtime directory; this
// process (and every child it starts) is pointed at it. Stopped by its pid
// when the object goes. Child processes started through it are ended by
// their pids too.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace vurn::testing {

class SoundServer {
 public:
  SoundServer() {
    std::string dir = dir_ / "run";
    std::string command = script() + " start " + dir + " pulse";
    if (std::system(command.c_str()) != 0) return;
    std::ifstream env(dir + "/env");
    for (std::string line; std::getline(env, line);) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    runtime_dir_ = dir;
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  ~SoundServer() {
    for (pid_t pid : children_) end(pid);
    if (!runtime_dir_.empty()) {
      std::string command = script() + " stop " + runtime_dir_;
      (void)std::system(command.c_str());
    }
  }

  bool ready() const { return !runtime_dir_.empty(); }
  const std::string& runtime_dir() const { return runtime_dir_; }
  // A scratch file name beside the server.
  std::string file(const std::string& name) const { return dir_ / name; }

  // Runs `argv` as a child with this environment; its pid, or -1.
  pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    children_.push_back(pid);
    return pid;
  }
  // Ends a child started by spawn: SIGKILL, then reaps it.
  void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::erase(children_, pid);
  }
  // Asks a child to finish (SIGINT) and reaps it; its exit status, or -1.
  int interrupt(pid_t pid) {
    ::kill(pid, SIGINT);
    int status = wait(pid, std::chrono::seconds(3));
    if (status == -1) end(pid);
    return status;
  }
  // Waits up to `limit` for a child to exit by itself; its exit status, or -1.
  int wait(pid_t pid, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // Runs a shell command in this environment; its output.
  static std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }

 private:
  static std::string script() { return std::string(VURN_SOURCE_DIR) + "/scripts/test-env.sh"; }

  TempDir dir_;
  std::string runtime_dir_;
  std::vector<pid_t> children_;
};

// Polls `done` every 20 ms for up to `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace vurn::testing

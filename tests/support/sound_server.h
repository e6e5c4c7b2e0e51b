#pragma once
// SoundServer: a real PulseAudio instance with the one sink "vurn_null",
// started by scripts/test-env.sh under a fresh runtime directory; this
// process, and every child given environment(), is pointed at it. Stopped
// by its pid when the object goes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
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
    if (!runtime_dir_.empty()) {
      std::string command = script() + " stop " + runtime_dir_;
      (void)std::system(command.c_str());
    }
  }

  bool ready() const { return !runtime_dir_.empty(); }
  const std::string& runtime_dir() const { return runtime_dir_; }
  // A scratch file name beside the server.
  std::string file(const std::string& name) const { return dir_ / name; }

  // This process's environment, for a ChildProcess.
  static std::vector<std::string> environment() {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
    return out;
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
};

}  // namespace vurn::testing

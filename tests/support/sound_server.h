#pragma once
// TestEnvironment: parts of the test environment of real parts (see
// scripts/test-env.sh: "pulse", "bus", "x", "imap"), started under a fresh runtime
// directory; this process, and every child given environment(), is pointed
// at them. Stopped by their pids when the object goes.
// SoundServer: the part "pulse", a real PulseAudio instance with the one
// sink "vurn_null".

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/env_file.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vurn::testing {

class TestEnvironment {
 public:
  explicit TestEnvironment(const std::string& parts) {
    // The mail server's unprivileged processes must pass through (as root).
    ::chmod(dir_.path().c_str(), 0711);
    std::string dir = dir_ / "run";
    std::string command = script() + " start " + dir + " " + parts;
    if (std::system(command.c_str()) != 0) return;
    runtime_dir_ = dir;
    apply();
  }
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;
  ~TestEnvironment() {
    if (!runtime_dir_.empty()) {
      std::string command = script() + " stop " + runtime_dir_;
      (void)std::system(command.c_str());
    }
  }

  bool ready() const { return !runtime_dir_.empty(); }
  // Points this process at these parts again, after another environment
  // pointed it at its own.
  void apply() const {
    if (!ready()) return;
    for (const auto& [name, value] : read_env_file(runtime_dir_ + "/env")) ::setenv(name.c_str(), value.c_str(), 1);
  }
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

class SoundServer : public TestEnvironment {
 public:
  SoundServer() : TestEnvironment("pulse") {}
};

}  // namespace vurn::testing

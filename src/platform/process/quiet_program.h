#pragma once
// Runs another program quietly to its end: in a session of its own, its
// standard streams on /dev/null, with exactly the environment given, in a
// given folder, and no other descriptor of this process. One that runs past
// its time limit is killed with everything in its session's process group.
// Blocking; any thread.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace vurn::platform {

struct QuietLaunch {
  std::string program;                   // absolute path
  std::vector<std::string> arguments;    // argv[1..]
  std::vector<std::string> environment;  // "NAME=value", the whole environment
  std::string working_directory;
};

enum class QuietFailure { not_started, timed_out };

// The exit code (128 + the signal number for a signal).
std::expected<int, QuietFailure> run_quiet_program(const QuietLaunch& launch, std::chrono::milliseconds limit);

}  // namespace vurn::platform

#pragma once
// Programs started on their own: in a session of their own (so no terminal
// and no signal of the starter's group reaches them), standard input from
// /dev/null, standard output and error on a given file or /dev/null, with
// exactly the environment given, in a given folder, and no other descriptor
// of the starter. Blocking; any thread.
//
//   auto child = start_detached(launch);   // the starter's child: it can
//   child->exit_code();                    // see an early exit
//   spawn_detached(launch);                // nobody's child: it outlives
//                                          // and never burdens the starter

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/error.h"

namespace vurn::platform {

struct DetachedLaunch {
  std::string program;                   // absolute path
  std::vector<std::string> arguments;    // argv[1..]
  std::vector<std::string> environment;  // "NAME=value", the whole environment
  std::string working_directory;
  int output_fd = -1;                    // standard output and error; -1: /dev/null
};

// A started child. Dropping it neither ends nor waits for the process.
class DetachedChild {
 public:
  explicit DetachedChild(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // The exit code once it ended (128 + the signal number for a signal),
  // absent while it runs. Reaps it.
  std::optional<int> exit_code();
  // Waits for the exit and gives its code as exit_code() does.
  int wait();

 private:
  pid_t pid_;
  std::optional<int> code_;
};

// The text of a failure is the system's text for why the program could not
// be started (including exec's own failure).
Result<DetachedChild> start_detached(const DetachedLaunch& launch);

// Started through an intermediate process that exits at once, so the
// program is reparented and reaped by the system.
Result<void> spawn_detached(const DetachedLaunch& launch);

}  // namespace vurn::platform

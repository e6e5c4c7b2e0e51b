#pragma once
// ScriptProcess: a program of the user's started under a supervisor of its
// own, with its standard input, output and error on pipes held by the
// caller. The supervisor is a child subreaper: every process the program
// starts stays in its tree, whatever session or group it moves to. The
// program's parent is a relay that reports its exit, so that a program that
// kills its parent frees nothing: the supervisor is beyond it. When the
// program's own process ends, when the caller ends the run (end(), or
// dropping the object) and when the service is gone, the supervisor kills
// every process of the run, then exits. Where the service can make cgroups
// (v2) in its own, the supervisor and so every process of the run is in a
// cgroup of the run's own, whose processes the service ends with the run,
// and a watcher outside it ends them should the supervisor be killed: a
// program that kills the supervisor, its parent and the service at once
// frees nothing either. The program is executed directly (no shell), with
// exactly the environment given and no other descriptor of the service.
// One owner at a time; not thread-safe.
//
//   auto started = start_script_process({"/usr/bin/env", {}, {"PATH=/usr/bin"}});
//   if (!started) ... started.error().stage, .code
//   UniqueFd out = started->take_output();   // read to the end
//   ... wait until started->take_exit_fd() is readable ...
//   auto code = started->exit_code();
//   started->end();
//
// Starting the first process makes this program ignore SIGPIPE, so that a
// program that closes its input early gives a write error, not the end of
// the service; the child starts with SIGPIPE at its default again.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/unique_fd.h"

namespace vurn::platform {

struct ScriptLaunch {
  std::string program;                   // absolute path
  std::vector<std::string> args;         // argv[1..], each passed as it is
  std::vector<std::string> environment;  // "NAME=value", the whole environment
  // Handed to the input pipe before the program starts, as far as the pipe
  // (enlarged to hold it where the system allows) takes it; the caller
  // writes the rest. A program that exits without reading its input then
  // never races the writer.
  std::string input;
};

// Why a start failed: the process could not be isolated (its group, the
// death signal, the descriptors) or the program could not be executed; `code`
// is the errno and `message` the system's text for it.
struct LaunchFailure {
  enum class Stage { isolate, start };
  Stage stage = Stage::start;
  int code = 0;
  std::string message;
};

// What the wait for the exit learnt: the exit code, absent when a signal
// ended the process.
struct ScriptExit {
  std::optional<int> code;
};

class ScriptProcess {
 public:
  ScriptProcess(ScriptProcess&& other) noexcept;
  ScriptProcess& operator=(ScriptProcess&&) = delete;
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;
  // Ends the run, when end() has not.
  ~ScriptProcess();

  // How much of ScriptLaunch::input the pipe already holds.
  std::size_t input_written() const { return input_written_; }
  // The caller's ends of the three pipes, non-blocking; each can be taken once.
  UniqueFd take_input() { return std::move(input_); }
  UniqueFd take_output() { return std::move(output_); }
  UniqueFd take_error_output() { return std::move(error_output_); }
  // Readable once the program's process has ended (and what it left
  // running is being ended); can be taken once.
  UniqueFd take_exit_fd() { return std::move(exit_fd_); }
  // The program's exit; none while it still runs; errno on failure (EIO:
  // the supervisor ended without reporting it).
  std::expected<std::optional<ScriptExit>, int> exit_code();
  // Every process of the run killed, then the supervisor reaped. Idempotent.
  void end();

 private:
  friend std::expected<ScriptProcess, LaunchFailure> start_script_process(const ScriptLaunch& launch);
  ScriptProcess() = default;

  int pid_ = -1;  // the supervisor
  bool reaped_ = false;
  std::size_t input_written_ = 0;
  std::optional<ScriptExit> exit_;
  UniqueFd control_;  // closing it ends the run
  UniqueFd status_;   // the supervisor's report of the program's exit
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd error_output_;
  UniqueFd exit_fd_;
  std::string cgroup_;  // the run's cgroup, where the service can make one
};

// Ends what the runs of a service that is gone left running: every process
// of each run cgroup in this service's own cgroup whose supervisor is gone
// (a service killed together with a supervisor its script killed leaves
// them so). For the start's recovery; runs still supervised, by this
// service or another, are left alone. Where no cgroup can be made, nothing.
void end_abandoned_script_runs();

// Forks the supervisor on the one thread that starts scripts (it lives as
// long as the program: the death signal follows the thread that forked) and
// waits until the program was executed or the start failed.
std::expected<ScriptProcess, LaunchFailure> start_script_process(const ScriptLaunch& launch);

}  // namespace vurn::platform

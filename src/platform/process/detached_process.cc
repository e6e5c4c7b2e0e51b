/*
 * Starts a program by fork and exec and learns through a close-on-exec pipe whether the exec
 * happened. The child writes its errno into the pipe when a setup step fails; a successful exec
 * closes the pipe instead, so the parent reads either an error code or the end of the stream. One
 * entry point keeps the program as a child whose exit can be collected; the other forks twice and
 * reaps the intermediate process itself.
 */
#include "platform/process/detached_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/unique_fd.h"

namespace vurn::platform {
namespace {

// Holds pointers into the strings of the DetachedLaunch, which must outlive it unchanged. It is
// built before the fork because the child must not allocate memory.
struct Argv {
  std::vector<char*> argv;
  std::vector<char*> envp;
};

Argv make_argv(const DetachedLaunch& launch) {
  Argv a;
  a.argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const std::string& arg : launch.arguments) a.argv.push_back(const_cast<char*>(arg.c_str()));
  a.argv.push_back(nullptr);
  for (const std::string& entry : launch.environment) a.envp.push_back(const_cast<char*>(entry.c_str()));
  a.envp.push_back(nullptr);
  return a;
}

[[noreturn]] void report(int fd, int code) {
  ssize_t ignored = ::write(fd, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

// Only async-signal-safe calls: the starter may have other threads.
[[noreturn]] void become_program(const DetachedLaunch& launch, const Argv& a, int report_fd) {
  // A freshly forked child leads no process group, which setsid requires.
  if (::setsid() < 0) report(report_fd, errno);
  // Ignored signals stay ignored across an exec, so the program would otherwise inherit the
  // starter's choices; the signal mask below is inherited in the same way.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::sigaction(signal, &standard, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The files opened here are close-on-exec, but the copies dup2 makes on 0, 1 and 2 are not, so
  // the program keeps its streams.
  const int output = launch.output_fd >= 0 ? launch.output_fd : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (input < 0 || output < 0) report(report_fd, errno);
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) report(report_fd, errno);
  if (::chdir(launch.working_directory.c_str()) != 0) report(report_fd, errno);
  // Marks the descriptors instead of closing them: report_fd must still work if the exec fails.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) report(report_fd, errno);
  // The report pipe stays open until exec closes it.
  ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  ::execve(a.argv[0], a.argv.data(), a.envp.data());
  report(report_fd, errno);
}

// Forks; the child runs `child` and never returns. Gives the pid, or the
// errno that the child reported before its exec.
template <class Child>
Result<pid_t> fork_reporting(Child child) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return fail(std::strerror(errno));
  if (pid == 0) child(write_end.get());
  // The parent's own write end has to go first, or the read below would never see the end of the
  // stream.
  write_end.reset();
  int code = 0;
  ssize_t got;
  do {
    got = ::read(read_end.get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  // A full int is the child's errno, for example ENOENT for a missing program; the end of the
  // stream means that the exec closed the pipe.
  if (got == static_cast<ssize_t>(sizeof code)) {
    // The child is exiting after its report, so this wait is short and leaves no zombie.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return fail(std::strerror(code));
  }
  return pid;
}

}  // namespace

std::optional<int> DetachedChild::exit_code() {
  if (code_) return code_;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  // Zero means still running; a failed waitpid also gives no code, and nothing is stored, so a
  // later call asks again.
  if (got != pid_) return std::nullopt;
  // A program ended by SIGKILL (9) gives 137. The stored code answers later calls, since a reaped
  // pid can be waited for just once.
  code_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return code_;
}

int DetachedChild::wait() {
  if (code_) return *code_;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  // The status cannot be had, for example because the child was reaped elsewhere; 128 is stored so
  // that later calls agree.
  if (got != pid_) {
    code_ = 128;
    return *code_;
  }
  code_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return *code_;
}

Result<DetachedChild> start_detached(const DetachedLaunch& launch) {
  const Argv a = make_argv(launch);
  auto pid = fork_reporting([&](int report_fd) { become_program(launch, a, report_fd); });
  if (!pid) return std::unexpected(pid.error());
  return DetachedChild(*pid);
}

// The intermediate process's exit does not end the parent's read, because the program still holds
// the write end until its exec.
Result<void> spawn_detached(const DetachedLaunch& launch) {
  const Argv a = make_argv(launch);
  auto middle = fork_reporting([&](int report_fd) {
    const pid_t pid = ::fork();
    if (pid < 0) report(report_fd, errno);
    if (pid == 0) become_program(launch, a, report_fd);
    // The program's exec closes the report pipe; its failure is written
    // there by the program itself, so this process only leaves.
    ::_exit(0);
  });
  if (!middle) return std::unexpected(middle.error());
  // On success fork_reporting has not reaped the intermediate process, so that happens here.
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(*middle, &status, 0);
  } while (got < 0 && errno == EINTR);
  return {};
}

}  // namespace vurn::platform

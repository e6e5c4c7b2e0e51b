/*
 * Forks and execs a program, then polls for its end until a time limit. A close-on-exec pipe tells
 * the parent whether the program started: a byte means that the folder change or the exec failed,
 * the end of the stream that no such failure was reported. The child leads its own session and
 * process group, so one kill on the negative pid reaches the group both after a normal end and
 * after a timeout.
 */
#include "platform/process/quiet_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vurn::platform {

namespace {

// Everything the child needs is made before fork: only async-signal-safe
// calls happen after it.
struct Argv {
  // Keeps pointers into `texts`, so the vector must outlive this object and stay unchanged.
  explicit Argv(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
  }
  std::vector<char*> pointers;
};

// Exit code 3 stays 3; an end by SIGKILL (9) becomes 137.
int code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

std::expected<int, QuietFailure> run_quiet_program(const QuietLaunch& launch, std::chrono::milliseconds limit) {
  std::vector<std::string> argv_texts{launch.program};
  argv_texts.insert(argv_texts.end(), launch.arguments.begin(), launch.arguments.end());
  Argv argv(argv_texts);
  Argv envp(launch.environment);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(QuietFailure::not_started);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(QuietFailure::not_started);
  }
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    // The write end of the report pipe is spared below, since a failed exec still has to be
    // reported; a successful one closes it.
    const int keep = report[1];
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd) {
      if (fd != keep) ::close(fd);
    }
    // An ignored signal would stay ignored in the new program. The calls for SIGKILL and SIGSTOP
    // fail without effect.
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(launch.working_directory.c_str()) == 0) {
      ::execve(launch.program.c_str(), argv.pointers.data(), envp.pointers.data());
    }
    const char failed = 1;
    (void)!::write(keep, &failed, 1);
    ::_exit(127);
  }
  ::close(report[1]);
  // The parent's write end is closed by now; otherwise the read would wait forever after a
  // successful exec.
  char failed = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &failed, 1);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == 1) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::unexpected(QuietFailure::not_started);
  }
  // The limit counts from here, after the start was settled, on a clock that changes of the system
  // time do not move.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // What the program left running in its group goes with it.
      ::kill(-pid, SIGKILL);
      return code_of(status);
    }
    if (done < 0 && errno != EINTR) return std::unexpected(QuietFailure::not_started);
    // Checked after waitpid, so even a limit of zero lets a program that has already ended give
    // its code.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::unexpected(QuietFailure::timed_out);
    }
    // An end or a passed deadline is noticed up to about 20 ms late.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vurn::platform

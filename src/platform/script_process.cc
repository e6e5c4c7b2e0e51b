#include "platform/script_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/thread_name.h"

namespace vurn::platform {

namespace {

// What the child reports through the close-on-exec pipe when it gives up
// before its program runs.
struct ChildReport {
  int stage;
  int code;
};

[[noreturn]] void report_and_exit(int fd, LaunchFailure::Stage stage, int code) {
  const ChildReport report{static_cast<int>(stage), code};
  // Nothing more can be done when the parent cannot be told.
  [[maybe_unused]] ssize_t written = ::write(fd, &report, sizeof report);
  ::_exit(127);
}

// Between fork and exec: async-signal-safe calls only, on memory prepared
// before the fork.
[[noreturn]] void become_script(const char* program, char* const* argv, char* const* envp, const int pipes[3],
                                int report_fd, pid_t service) {
  using Stage = LaunchFailure::Stage;
  if (::setpgid(0, 0) != 0) report_and_exit(report_fd, Stage::isolate, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report_fd, Stage::isolate, errno);
  // The service ended before the death signal was armed: nobody would end
  // this process, so it does not run.
  if (::getppid() != service) ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    if (::dup2(pipes[target], target) < 0) report_and_exit(report_fd, Stage::start, errno);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  if (::sigaction(SIGPIPE, &default_action, nullptr) != 0) report_and_exit(report_fd, Stage::isolate, errno);
  sigset_t none;
  ::sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) report_and_exit(report_fd, Stage::isolate, errno);
  // Every descriptor above the three pipes closes at the exec: the report
  // pipe stays usable until then.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) report_and_exit(report_fd, Stage::isolate, errno);
  ::execve(program, argv, envp);
  report_and_exit(report_fd, Stage::start, errno);
}

LaunchFailure failure(LaunchFailure::Stage stage, int code) {
  return LaunchFailure{stage, code, std::strerror(code)};
}

// A close-on-exec pipe whose two ends lie above the standard descriptors,
// so that the child's dup2 onto 0..2 never overwrites one of them.
std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  for (UniqueFd* end : {&read_end, &write_end}) {
    if (end->get() >= 3) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(errno);
    *end = UniqueFd(moved);
  }
  return std::pair<UniqueFd, UniqueFd>(std::move(read_end), std::move(write_end));
}

int set_non_blocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

// Writes what the pipe takes without waiting; the count written, or errno.
std::expected<std::size_t, int> preload(const UniqueFd& write_end, const std::string& input) {
  if (input.empty()) return 0;
  // Too large a size is refused; the default size then holds a part.
  ::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(input.size()));
  if (const int code = set_non_blocking(write_end); code != 0) return std::unexpected(code);
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = ::write(write_end.get(), input.data() + written, input.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      return std::unexpected(n < 0 ? errno : EIO);
    }
  }
  return written;
}

// The one thread that forks scripts. It is never joined: it ends with the
// program, and with it the death signal of every script it started.
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* spawner = new Spawner();
    return *spawner;
  }
  template <class F>
  auto run(F work) -> decltype(work()) {
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back([task] { (*task)(); });
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    set_current_thread_name("vurn-scripts");
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

ScriptProcess::ScriptProcess(ScriptProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      input_written_(other.input_written_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_output_(std::move(other.error_output_)),
      exit_fd_(std::move(other.exit_fd_)) {}

ScriptProcess::~ScriptProcess() { end(); }

std::expected<std::optional<ScriptExit>, int> ScriptProcess::exit_code() const {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return std::unexpected(errno);
  }
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return ScriptExit{info.si_status};
  return ScriptExit{std::nullopt};
}

void ScriptProcess::end() {
  if (pid_ <= 0 || reaped_) return;
  // The leader is not reaped yet, so its group id cannot belong to anyone else.
  ::kill(-pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  input_.reset();
  output_.reset();
  error_output_.reset();
  exit_fd_.reset();
}

std::expected<ScriptProcess, LaunchFailure> start_script_process(const ScriptLaunch& launch) {
  using Stage = LaunchFailure::Stage;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : launch.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  auto input = make_pipe();
  if (!input) return std::unexpected(failure(Stage::start, input.error()));
  auto preloaded = preload(input->second, launch.input);
  if (!preloaded) return std::unexpected(failure(Stage::start, preloaded.error()));
  auto output = make_pipe();
  if (!output) return std::unexpected(failure(Stage::start, output.error()));
  auto error_output = make_pipe();
  if (!error_output) return std::unexpected(failure(Stage::start, error_output.error()));
  auto report = make_pipe();
  if (!report) return std::unexpected(failure(Stage::start, report.error()));

  auto fork_child = [&]() -> std::expected<pid_t, int> {
    const pid_t service = ::getpid();
    const int child_ends[3] = {input->first.get(), output->second.get(), error_output->second.get()};
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) become_script(argv[0], argv.data(), envp.data(), child_ends, report->second.get(), service);
    return pid;
  };
  auto forked = Spawner::get().run(fork_child);
  if (!forked) return std::unexpected(failure(Stage::start, forked.error()));

  ScriptProcess process;
  process.pid_ = *forked;
  process.input_written_ = *preloaded;
  input->first.reset();
  output->second.reset();
  error_output->second.reset();
  report->second.reset();

  ChildReport child{};
  ssize_t got;
  do {
    got = ::read(report->first.get(), &child, sizeof child);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child)) {
    process.end();
    return std::unexpected(failure(static_cast<Stage>(child.stage), child.code));
  }
  if (got != 0) {
    const int code = got < 0 ? errno : EIO;
    process.end();
    return std::unexpected(failure(Stage::isolate, code));
  }

  // The glibc wrapper lacks C linkage in C++; the system call is the same.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid_, 0));
  if (pidfd < 0) {
    const int code = errno;
    process.end();
    return std::unexpected(failure(Stage::isolate, code));
  }
  process.exit_fd_ = UniqueFd(pidfd);
  process.input_ = std::move(input->second);
  process.output_ = std::move(output->first);
  process.error_output_ = std::move(error_output->first);
  for (const UniqueFd* end : {&process.input_, &process.output_, &process.error_output_}) {
    if (const int code = set_non_blocking(*end); code != 0) {
      process.end();
      return std::unexpected(failure(Stage::isolate, code));
    }
  }
  return process;
}

}  // namespace vurn::platform

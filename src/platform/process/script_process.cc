#include "platform/process/script_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/thread_name.h"

namespace vurn::platform {

namespace {

// What a process of the run reports through the close-on-exec pipe when it
// gives up before the program runs.
struct ChildReport {
  int stage;
  int code;
};

// What the relay reports once it has reaped the script: the exit code,
// or the signal that ended it.
struct ExitReport {
  int exited;  // 1: `value` is the exit code; 0: `value` is the signal
  int value;
};

// The supervisor's descriptors, once it has moved them into place: the end
// of the run (readable or closed: end it), the exit report, the start
// report, and the script's three standard streams.
constexpr int kControlFd = 3;
constexpr int kStatusFd = 4;
constexpr int kReportFd = 5;
constexpr int kScriptInputFd = 6;
constexpr int kScriptOutputFd = 7;
constexpr int kScriptErrorFd = 8;
constexpr int kSupervisorFds = 6;

// The cgroups of the runs: each supervisor makes "vurn-run-<its pid>" in
// the service's own cgroup (v2) and enters it before the script starts; the
// service ends the cgroup's processes when the run ends, and the run's
// watcher when the supervisor is killed. Where the service cannot make
// cgroups, the supervisor's subreaper alone holds the run.
constexpr std::string_view kRunCgroupPrefix = "/vurn-run-";
constexpr std::string_view kCgroupProcs = "/cgroup.procs";

[[noreturn]] void report_and_exit(int fd, LaunchFailure::Stage stage, int code) {
  const ChildReport report{static_cast<int>(stage), code};
  // Nothing more can be done when the parent cannot be told.
  [[maybe_unused]] ssize_t written = ::write(fd, &report, sizeof report);
  ::_exit(127);
}

// Everything below runs between fork and exec, or in the supervisor, which
// never execs: async-signal-safe calls only, on memory prepared before the
// fork, and no return but _exit.

bool restore_default(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  return ::sigaction(signal, &default_action, nullptr) == 0;
}

[[noreturn]] void become_script(const char* program, char* const* argv, char* const* envp, pid_t parent) {
  using Stage = LaunchFailure::Stage;
  if (::setpgid(0, 0) != 0) report_and_exit(kReportFd, Stage::isolate, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(kReportFd, Stage::isolate, errno);
  // The parent ended before the death signal was armed: nobody would end
  // this process, so it does not run.
  if (::getppid() != parent) ::_exit(127);
  const int pipes[3] = {kScriptInputFd, kScriptOutputFd, kScriptErrorFd};
  for (int target = 0; target < 3; ++target) {
    if (::dup2(pipes[target], target) < 0) report_and_exit(kReportFd, Stage::start, errno);
  }
  if (!restore_default(SIGPIPE)) report_and_exit(kReportFd, Stage::isolate, errno);
  sigset_t none;
  ::sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) report_and_exit(kReportFd, Stage::isolate, errno);
  // Every descriptor above the three pipes closes at the exec: the report
  // pipe stays usable until then.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) report_and_exit(kReportFd, Stage::isolate, errno);
  ::execve(program, argv, envp);
  report_and_exit(kReportFd, Stage::start, errno);
}

bool parse_pid(const char* digits, pid_t& pid) {
  if (*digits == '\0') return false;
  long value = 0;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > 100000000) return false;
    value = value * 10 + (*c - '0');
  }
  pid = static_cast<pid_t>(value);
  return true;
}

// The parent of process `name` (its /proc entry), or -1.
pid_t parent_of(const char* name) {
  char path[64] = "/proc/";
  std::size_t at = 6;
  for (const char* c = name; *c != '\0' && at < sizeof path - 6; ++c) path[at++] = *c;
  for (const char* c = "/stat"; *c != '\0'; ++c) path[at++] = *c;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char stat[512];
  const ssize_t got = ::read(fd, stat, sizeof stat);
  ::close(fd);
  if (got <= 0) return -1;
  // "pid (name) state ppid ...": the name may hold anything, so the last
  // parenthesis ends it.
  ssize_t close = got - 1;
  while (close >= 0 && stat[close] != ')') --close;
  if (close < 0 || close + 4 >= got) return -1;
  long parent = 0;
  for (ssize_t i = close + 4; i < got && stat[i] >= '0' && stat[i] <= '9'; ++i) parent = parent * 10 + (stat[i] - '0');
  return static_cast<pid_t>(parent);
}

// SIGKILL to every child of this process but `spared`; how many there
// were. Only the own children are signalled: until they are reaped, here
// and nowhere else, their pids cannot name another process.
int kill_children(pid_t self, pid_t spared) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  int killed = 0;
  alignas(8) char entries[4096];
  for (;;) {
    const ssize_t got = ::getdents64(proc, entries, sizeof entries);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      pid_t pid = 0;
      if (!parse_pid(entry->d_name, pid) || pid == self || pid == spared) continue;
      if (parent_of(entry->d_name) == self && ::kill(pid, SIGKILL) == 0) ++killed;
    }
  }
  ::close(proc);
  return killed;
}

void report_exit(int status) {
  const ExitReport report = WIFEXITED(status) ? ExitReport{1, WEXITSTATUS(status)} : ExitReport{0, WTERMSIG(status)};
  // A service that is gone reads nothing; the run ends all the same.
  [[maybe_unused]] ssize_t written = ::write(kStatusFd, &report, sizeof report);
}

// Ends every process the run still holds: whatever a killed process left
// behind becomes a child of this subreaper, and the next round ends it,
// until no child is left. The relay reports the script's exit itself. The
// run's watcher (none: -1) goes last, once no other child is left: should
// this supervisor be killed while it ends the run (the service's end asked
// for it, and the script kills it meanwhile), the watcher ends the rest.
[[noreturn]] void end_run(pid_t self, pid_t watcher) {
  for (;;) {
    int killed = kill_children(self, watcher);
    if (killed == 0 && watcher > 0) {
      // Every other process of the run descends from a child of this one.
      killed = ::kill(watcher, SIGKILL) == 0 ? 1 : 0;
      watcher = -1;
    }
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, killed > 0 ? 0 : WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) break;  // no child left
    if (pid == 0) {
      // A child not yet seen in /proc (being handed over): look again soon.
      const struct timespec pause {0, 1000000};
      ::nanosleep(&pause, nullptr);
      continue;
    }
    do {
      if (pid == watcher) watcher = -1;  // reaped: its pid may name another process
    } while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0);
  }
  ::_exit(0);
}

// The supervisor's cgroup of its own, "<parent>/vurn-run-<self>": `path`
// holds the parent's path and kRunCgroupPrefix (`prefix` bytes) and room
// for the pid and kCgroupProcs; the cgroup's path is left in it.
void name_run_cgroup(char* path, std::size_t prefix, pid_t self) {
  char digits[16];
  std::size_t count = 0;
  for (unsigned long rest = static_cast<unsigned long>(self); rest != 0 || count == 0; rest /= 10) {
    digits[count++] = static_cast<char>('0' + rest % 10);
  }
  std::size_t at = prefix;
  while (count > 0) path[at++] = digits[--count];
  path[at] = '\0';
}

// Enters the cgroup named in `path` (by name_run_cgroup), made here. The
// service ends the cgroup's processes with the run, whether or not this
// supervisor lives to do it.
void join_run_cgroup(char* path) {
  if (::mkdir(path, 0755) != 0 && errno != EEXIST) return;
  std::size_t at = std::strlen(path);
  const std::size_t dir_end = at;
  for (const char c : kCgroupProcs) path[at++] = c;
  path[at] = '\0';
  const int procs = ::open(path, O_WRONLY | O_CLOEXEC);
  path[dir_end] = '\0';
  if (procs < 0) return;
  // "0": the writing process itself.
  [[maybe_unused]] ssize_t written = ::write(procs, "0", 1);
  ::close(procs);
}

// `dir` + `file` into `out` (PATH_MAX bytes); false when it does not fit.
bool cgroup_file(char* out, const char* dir, std::string_view file) {
  const std::size_t length = std::strlen(dir);
  if (length + file.size() + 1 > PATH_MAX) return false;
  std::memcpy(out, dir, length);
  std::memcpy(out + length, file.data(), file.size());
  out[length + file.size()] = '\0';
  return true;
}

// Whether cgroup `dir` still holds a process: its cgroup.events says
// "populated 1" (an unreadable file counts as empty).
bool run_cgroup_populated(const char* dir) {
  char path[PATH_MAX];
  if (!cgroup_file(path, dir, "/cgroup.events")) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char events[256];
  const ssize_t got = ::read(fd, events, sizeof events - 1);
  ::close(fd);
  if (got <= 0) return false;
  events[got] = '\0';
  const std::string_view text(events, static_cast<std::size_t>(got));
  const auto at = text.find("populated ");
  return at != std::string_view::npos && at + 10 < text.size() && text[at + 10] != '0';
}

// SIGKILL to every member of cgroup `dir` (frozen, so that their pids name
// them until the kill).
void kill_run_cgroup_members(const char* dir) {
  char path[PATH_MAX];
  if (!cgroup_file(path, dir, kCgroupProcs)) return;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char members[4096];
  long pid = 0;
  bool digits = false;
  for (ssize_t got; (got = ::read(fd, members, sizeof members)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) {
      if (members[i] >= '0' && members[i] <= '9') {
        pid = pid * 10 + (members[i] - '0');
        digits = true;
      } else {
        if (digits) ::kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
        digits = false;
      }
    }
  }
  if (digits) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::close(fd);
}

// The run's watcher: a child of the supervisor outside the run's cgroup,
// holding no descriptor of the run or of the service. The supervisor ends
// it with the run, after every other process of it (end_run); should the
// supervisor be killed first (a script that kills it and the service at
// once), the watcher ends every process of the cgroup and removes it.
[[noreturn]] void watch_run(const char* dir, pid_t supervisor) {
  sigset_t all;
  ::sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  ::close_range(0, ~0U, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGUSR1) != 0) ::_exit(0);
  // Any other signal that reaches it (a stop of its process group) ends it
  // only with its supervisor gone.
  while (::getppid() == supervisor) {
    siginfo_t info;
    ::sigwaitinfo(&all, &info);
  }
  char path[PATH_MAX];
  const bool killed = cgroup_file(path, dir, "/cgroup.kill") && [&] {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, "1", 1) == 1;
    if (fd >= 0) ::close(fd);
    return written;
  }();
  if (!killed && cgroup_file(path, dir, "/cgroup.freeze")) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t written = ::write(fd, "1", 1);
      ::close(fd);
    }
  }
  // As long as the service would wait for it; a process stuck in the
  // kernel leaves the cgroup to the next start.
  for (int round = 0; round < 5000 && run_cgroup_populated(dir); ++round) {
    if (!killed) kill_run_cgroup_members(dir);
    const struct timespec pause {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  ::rmdir(dir);
  ::_exit(0);
}

// The script's parent: it starts the script, waits for it and reports its
// exit. Between the two, a script that kills its parent ($PPID) kills this
// relay, not the supervisor: what it started is handed to the supervisor,
// which ends it with the run (no exit is reported then).
[[noreturn]] void relay(const char* program, char* const* argv, char* const* envp, pid_t supervisor) {
  using Stage = LaunchFailure::Stage;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(kReportFd, Stage::isolate, errno);
  if (::getppid() != supervisor) ::_exit(127);
  const pid_t self = ::getpid();
  const pid_t script = ::_Fork();
  if (script < 0) report_and_exit(kReportFd, Stage::start, errno);
  if (script == 0) become_script(program, argv, envp, self);
  for (int fd : {kControlFd, kReportFd, kScriptInputFd, kScriptOutputFd, kScriptErrorFd}) ::close(fd);
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(script, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended == script) report_exit(status);
  ::_exit(0);
}

// The supervisor of one run: a child subreaper that starts the script
// through a relay and, once the script (its relay) has ended, the service
// has ended the run or the service is gone, ends every process that the run
// started, wherever in the tree it sits and whatever session or group it
// moved to.
[[noreturn]] void supervise(const char* program, char* const* argv, char* const* envp, const int fds[kSupervisorFds],
                            pid_t service, char* cgroup, std::size_t cgroup_prefix) {
  using Stage = LaunchFailure::Stage;
  // The own descriptors to 3..8 (through copies above both ranges, so
  // that no move overwrites another), every other one closed: the
  // supervisor holds nothing of the service, no lock and no pipe.
  int highest = kScriptErrorFd;
  for (int i = 0; i < kSupervisorFds; ++i) highest = fds[i] > highest ? fds[i] : highest;
  int copies[kSupervisorFds];
  for (int i = 0; i < kSupervisorFds; ++i) {
    copies[i] = ::fcntl(fds[i], F_DUPFD, highest + 1);
    if (copies[i] < 0) report_and_exit(fds[kReportFd - kControlFd], Stage::isolate, errno);
  }
  for (int i = 0; i < kSupervisorFds; ++i) {
    if (::dup2(copies[i], kControlFd + i) < 0) report_and_exit(copies[kReportFd - kControlFd], Stage::isolate, errno);
  }
  if (::close_range(kControlFd + kSupervisorFds, ~0U, 0) != 0) report_and_exit(kReportFd, Stage::isolate, errno);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) report_and_exit(kReportFd, Stage::isolate, errno);
  for (int target = 0; target < 3; ++target) {
    if (null != target && ::dup2(null, target) < 0) report_and_exit(kReportFd, Stage::isolate, errno);
  }
  if (null > 2) ::close(null);

  // Every signal waits; the two that matter are read from a descriptor.
  sigset_t all;
  ::sigfillset(&all);
  if (::sigprocmask(SIG_SETMASK, &all, nullptr) != 0) report_and_exit(kReportFd, Stage::isolate, errno);
  if (!restore_default(SIGCHLD)) report_and_exit(kReportFd, Stage::isolate, errno);
  sigset_t watched;
  ::sigemptyset(&watched);
  ::sigaddset(&watched, SIGCHLD);
  ::sigaddset(&watched, SIGTERM);
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) report_and_exit(kReportFd, Stage::isolate, errno);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) report_and_exit(kReportFd, Stage::isolate, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) report_and_exit(kReportFd, Stage::isolate, errno);
  // The service ended before the death signal was armed: nothing starts.
  if (::getppid() != service) ::_exit(0);

  const pid_t self = ::getpid();
  pid_t watcher = -1;
  // Before the relay exists, so that every process of the run is born in
  // the cgroup; without one, the subreaper alone holds the run. The
  // watcher is forked first, so that it stays outside.
  if (cgroup != nullptr) {
    name_run_cgroup(cgroup, cgroup_prefix, self);
    watcher = ::_Fork();
    if (watcher < 0) report_and_exit(kReportFd, Stage::start, errno);
    if (watcher == 0) watch_run(cgroup, self);
    join_run_cgroup(cgroup);
  }
  // _Fork: no fork handlers, which in this copy of a threaded program
  // could wait for locks that no thread will release.
  const pid_t relayed = ::_Fork();
  if (relayed < 0) report_and_exit(kReportFd, Stage::start, errno);
  if (relayed == 0) relay(program, argv, envp, self);
  for (int fd : {kReportFd, kScriptInputFd, kScriptOutputFd, kScriptErrorFd}) ::close(fd);

  for (;;) {
    struct pollfd waits[2] = {{kControlFd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    if (waits[0].revents != 0) end_run(self, watcher);
    if (waits[1].revents == 0) continue;
    struct signalfd_siginfo info;
    bool asked_to_end = false;
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGTERM) asked_to_end = true;
    }
    int status = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      // A watcher the script killed is reaped here: no later kill names its pid.
      if (pid == watcher) watcher = -1;
      // The script's end (the relay's) is the run's end; what it left
      // running goes with it.
      if (pid == relayed) end_run(self, watcher);
    }
    if (asked_to_end) end_run(self, watcher);
  }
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

// A path field of /proc/self/mountinfo, its "\ooo" escapes read back.
std::string unescape_mount_field(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      path.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      path.push_back(field[i]);
    }
  }
  return path;
}

// The directory of this process's own cgroup in the cgroup v2 hierarchy,
// where this user may make cgroups in it and move processes there; empty
// otherwise.
std::string writable_own_cgroup() {
  std::string own;
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (line.starts_with("0::")) own = line.substr(3);
  }
  if (!own.starts_with("/")) return {};
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    // "id parent dev root mount-point options [optional...] - type source ..."
    std::size_t dash = 5;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size() || fields[dash + 1] != "cgroup2") continue;
    const std::string root = unescape_mount_field(fields[3]);
    std::string below;
    if (root == "/") {
      below = own == "/" ? "" : own;
    } else if (own == root || own.starts_with(root + "/")) {
      below = own.substr(root.size());
    } else {
      continue;  // a part of the hierarchy this process is not in
    }
    const std::string dir = unescape_mount_field(fields[4]) + below;
    const std::string procs = dir + std::string(kCgroupProcs);
    if (::access(dir.c_str(), W_OK) == 0 && ::access(procs.c_str(), W_OK) == 0) return dir;
  }
  return {};
}

bool write_cgroup_file(const std::string& path, std::string_view value) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  ::close(fd);
  return written;
}

// Whether cgroup `dir`, or one below it, still holds a process.
bool cgroup_populated(const std::string& dir) {
  std::ifstream events(dir + "/cgroup.events");
  for (std::string key, value; events >> key >> value;) {
    if (key == "populated") return value != "0";
  }
  return false;
}

// Ends every process of cgroup `dir`, then removes it: at once where the
// system has cgroup.kill; else frozen first, so that nothing forks
// meanwhile, and each member killed until none is left. A frozen member
// cannot exit by itself, so its pid names it until the kill.
void end_run_cgroup(const std::string& dir) {
  const bool killed = write_cgroup_file(dir + "/cgroup.kill", "1");
  if (!killed) write_cgroup_file(dir + "/cgroup.freeze", "1");
  // A process stuck in the kernel delays its end; the cgroup is then left
  // for the next start to end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (!killed) {
      std::ifstream procs(dir + std::string(kCgroupProcs));
      for (pid_t pid = 0; procs >> pid;) ::kill(pid, SIGKILL);
    }
    if (!cgroup_populated(dir) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::rmdir(dir.c_str());
}

// Whether the supervisor that cgroup `dir` is named by, `pid`, is gone:
// ended (gone, or a zombie), or its pid now names another process, one
// neither in the cgroup nor forked by this service (a supervisor of ours
// can still be on its way in), while the cgroup holds processes. Read with read(2): a process that ends
// meanwhile fails the read (ESRCH), which a stream iterator would throw.
bool supervisor_gone(const std::string& dir, const std::string& pid) {
  std::string stat;
  const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) stat.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0) return true;
  // "pid (comm) state ppid ...": the name may hold any character.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') return true;
  long parent = 0;
  std::istringstream(stat.substr(close + 3)) >> parent;
  if (parent == ::getpid()) return false;
  std::ifstream procs(dir + std::string(kCgroupProcs));
  for (std::string member; procs >> member;) {
    if (member == pid) return false;
  }
  // An empty one may be another service's supervisor on its way in (the
  // cgroup made, not yet entered): there is nothing to end in it.
  return cgroup_populated(dir);
}

// Ends the run cgroups whose supervisor is gone: left by a service that was
// killed after its script had killed the supervisor, or by a run whose
// cgroup outlived a process stuck in the kernel.
void end_stale_run_cgroups(const std::string& parent) {
  std::error_code error;
  const std::string prefix(kRunCgroupPrefix.substr(1));
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string pid = name.substr(prefix.size());
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (supervisor_gone(entry.path().string(), pid)) end_run_cgroup(entry.path().string());
  }
}

// Where the run cgroups are made; empty where none can be. Read at each
// use: a process can be moved to another cgroup after its start (a desktop
// that puts what it launched into a scope of its own), and the runs and the
// recovery then follow it rather than the cgroup it started in.
std::string run_cgroup_parent() { return writable_own_cgroup(); }

// The one thread that forks the supervisors. It is never joined: it ends
// with the program, and with it the death signal of every supervisor.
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
      exit_(std::move(other.exit_)),
      control_(std::move(other.control_)),
      status_(std::move(other.status_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_output_(std::move(other.error_output_)),
      exit_fd_(std::move(other.exit_fd_)),
      cgroup_(std::exchange(other.cgroup_, {})) {}

ScriptProcess::~ScriptProcess() { end(); }

std::expected<std::optional<ScriptExit>, int> ScriptProcess::exit_code() {
  if (exit_) return exit_;
  ExitReport report{};
  ssize_t got;
  do {
    got = ::read(status_.get(), &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EAGAIN) return std::nullopt;
  if (got < 0) return std::unexpected(errno);
  // The supervisor ended without a word of the script's end.
  if (got != static_cast<ssize_t>(sizeof report)) return std::unexpected(EIO);
  exit_ = report.exited == 1 ? ScriptExit{report.value} : ScriptExit{std::nullopt};
  return exit_;
}

void ScriptProcess::end() {
  if (pid_ <= 0 || reaped_) return;
  // The closed control pipe tells the supervisor to end every process of
  // the run; it exits once none is left.
  control_.reset();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // What the supervisor could not end, having been killed by the script.
  if (!cgroup_.empty()) end_run_cgroup(std::exchange(cgroup_, {}));
  status_.reset();
  input_.reset();
  output_.reset();
  error_output_.reset();
  exit_fd_.reset();
}

void end_abandoned_script_runs() {
  const std::string cgroups = run_cgroup_parent();
  if (!cgroups.empty()) end_stale_run_cgroups(cgroups);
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
  auto control = make_pipe();
  if (!control) return std::unexpected(failure(Stage::isolate, control.error()));
  auto status = make_pipe();
  if (!status) return std::unexpected(failure(Stage::isolate, status.error()));

  const std::string cgroups = run_cgroup_parent();
  // The supervisor completes the path with its pid and kCgroupProcs.
  std::vector<char> cgroup_path;
  if (!cgroups.empty()) {
    end_stale_run_cgroups(cgroups);
    const std::string prefix = cgroups + std::string(kRunCgroupPrefix);
    cgroup_path.assign(prefix.size() + 24 + kCgroupProcs.size(), '\0');
    prefix.copy(cgroup_path.data(), prefix.size());
  }

  auto fork_supervisor = [&]() -> std::expected<pid_t, int> {
    const pid_t service = ::getpid();
    // In the order of the supervisor's own numbers, kControlFd onwards.
    const int supervisor_ends[kSupervisorFds] = {control->first.get(),      status->second.get(),
                                                 report->second.get(),      input->first.get(),
                                                 output->second.get(),      error_output->second.get()};
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) {
      supervise(argv[0], argv.data(), envp.data(), supervisor_ends, service,
                cgroup_path.empty() ? nullptr : cgroup_path.data(), cgroups.size() + kRunCgroupPrefix.size());
    }
    return pid;
  };
  auto forked = Spawner::get().run(fork_supervisor);
  if (!forked) return std::unexpected(failure(Stage::start, forked.error()));

  ScriptProcess process;
  process.pid_ = *forked;
  if (!cgroups.empty()) process.cgroup_ = cgroups + std::string(kRunCgroupPrefix) + std::to_string(*forked);
  process.input_written_ = *preloaded;
  process.control_ = std::move(control->second);
  control->first.reset();
  status->second.reset();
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

  process.status_ = std::move(status->first);
  process.exit_fd_ = UniqueFd(::fcntl(process.status_.get(), F_DUPFD_CLOEXEC, 3));
  if (!process.exit_fd_.valid()) {
    const int code = errno;
    process.end();
    return std::unexpected(failure(Stage::isolate, code));
  }
  process.input_ = std::move(input->second);
  process.output_ = std::move(output->first);
  process.error_output_ = std::move(error_output->first);
  for (const UniqueFd* end : {&process.status_, &process.input_, &process.output_, &process.error_output_}) {
    if (const int code = set_non_blocking(*end); code != 0) {
      process.end();
      return std::unexpected(failure(Stage::isolate, code));
    }
  }
  return process;
}

}  // namespace vurn::platform

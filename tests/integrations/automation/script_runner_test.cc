#include "integrations/automation/script_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "domain/json/text_writer.h"
#include "integrations/automation/script_check.h"
#include "platform/process/script_process.h"
#include "runtime/runtime_fixture.h"
#include "runtime/timer.h"
#include "support/child_process.h"
#include "support/process_group.h"
#include "support/temp_dir.h"

namespace vurn::integrations::automation {
namespace {

namespace json = domain::json;
using domain::model::AutomationRule;

class ScriptRunnerTest : public runtime::testing::RuntimeTest {
 protected:
  // A rule running `body` as a /bin/sh script; its arguments and limit.
  AutomationRule script(const std::string& body, std::vector<std::string> args = {}, std::uint64_t timeout = 10) {
    const std::string path = dir_ / ("script-" + std::to_string(++scripts_) + ".sh");
    vurn::testing::write_shell_script(path, body);
    AutomationRule rule;
    rule.id = "r";
    rule.name = "r";
    rule.trigger = "message.received";
    rule.enabled = true;
    rule.executable = path;
    rule.args = std::move(args);
    rule.timeout_seconds = timeout;
    return rule;
  }
  static json::Value payload(std::string text = "hi") {
    return json::Value(json::Object{{"data", json::Value(json::Object{{"text", json::Value(std::move(text))}})},
                                    {"event", json::Value(std::string("message.received"))},
                                    {"source_id", json::Value()}});
  }
  Result<ScriptOutput> run_script(const AutomationRule& rule, json::Value input = payload()) {
    return run(run_automation_script(std::move(input), rule));
  }
  static std::string error_of(const Result<ScriptOutput>& ran) {
    return ran ? "<ran: " + ran->standard_output + ">" : ran.error().message();
  }
  std::string file(const std::string& name) { return vurn::testing::read_file(dir_ / name); }
  // Shell lines that start `command` in the background in a session of its
  // own, away from the script's group, and wait until it wrote its pid to
  // file `name`.
  std::string escaping(const std::string& name, const std::string& command = "sleep 300") {
    const std::string path = dir_ / name;
    return "setsid sh -c 'echo $$ > " + path + ".tmp; mv " + path + ".tmp " + path + "; exec " + command +
           "' </dev/null >/dev/null 2>&1 &\nwhile [ ! -e " + path + " ]; do sleep 0.01; done\n";
  }
  // Runs the rule until file `name` exists, then drops the run; true when
  // the run was still going.
  bool run_until_file(const AutomationRule& rule, const std::string& name) {
    auto race = [](AutomationRule rule, std::string path) -> boost::asio::awaitable<bool> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto wait_for_file = [](std::string path) -> boost::asio::awaitable<void> {
        while (!std::filesystem::exists(path)) co_await runtime::sleep_for(std::chrono::milliseconds(10));
      };
      auto appeared = wait_for_file(std::move(path));
      auto ran = run_automation_script(payload(), std::move(rule));
      auto raced = co_await (std::move(appeared) || std::move(ran));
      co_return raced.index() == 0;
    };
    // On one strand, as the service runs its tasks.
    auto strand = boost::asio::make_strand(runtime_->executor());
    auto raced = boost::asio::co_spawn(strand, race(rule, dir_ / name), boost::asio::use_future);
    if (raced.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
    return raced.get();
  }
  // Shell lines of a script run by the script runner child that set
  // $supervisor, $service and $watcher (the supervisor's child that is not
  // the script's parent).
  static std::string name_the_run_processes() {
    return "read -r _ _ _ supervisor _ < /proc/$PPID/stat\n"
           "read -r _ _ _ service _ < /proc/$supervisor/stat\n"
           "for stat in /proc/[0-9]*/stat; do\n"
           "  read -r pid _ _ ppid _ < $stat 2>/dev/null || continue\n"
           "  if [ \"$ppid\" = \"$supervisor\" ] && [ \"$pid\" != \"$PPID\" ]; then watcher=$pid; fi\n"
           "done\n";
  }
  // Runs script `path` under the script runner child, which the script
  // kills; then each process whose pid the script wrote to a file of
  // `names` ends.
  void run_a_service_its_script_kills(const std::string& path, std::initializer_list<const char*> names) {
    vurn::testing::ChildProcess service(VURN_SCRIPT_RUNNER_CHILD, {path}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(service.wait(), -SIGKILL) << service.err();
    for (const char* name : names) {
      SCOPED_TRACE(name);
      ASSERT_GT(pid_in(name), 0);
      EXPECT_TRUE(vurn::testing::process_ends_within(pid_in(name)));
    }
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_ / name); }
  int pid_in(const std::string& name) { return std::atoi(file(name).c_str()); }

  vurn::testing::TempDir dir_;
  int scripts_ = 0;
};

TEST_F(ScriptRunnerTest, TheInputIsOneLineOfCompactJsonUpTo128KiB) {
  const std::string overhead = json::to_text(payload(""));
  struct Case {
    std::size_t json_bytes;
    bool accepted;
  };
  for (const Case& c : {Case{kMaxScriptInputBytes, true}, Case{kMaxScriptInputBytes + 1, false}, Case{64, true}}) {
    SCOPED_TRACE(c.json_bytes);
    std::filesystem::remove(dir_ / "in");
    const AutomationRule rule = script("cat > " + (dir_ / "in"));
    auto ran = run_script(rule, payload(std::string(c.json_bytes - overhead.size(), 'x')));
    if (!c.accepted) {
      EXPECT_EQ(error_of(ran), kScriptInputTooLargeText);
      EXPECT_FALSE(exists("in")) << "a process was started";
      continue;
    }
    ASSERT_TRUE(ran) << error_of(ran);
    const std::string got = file("in");
    EXPECT_EQ(got.size(), c.json_bytes + 1);
    EXPECT_EQ(got.back(), '\n');
    EXPECT_EQ(got.find('\n'), got.size() - 1);
  }
  EXPECT_EQ(file("in"), R"({"data":{"text":")" + std::string(64 - overhead.size(), 'x') +
                            R"("},"event":"message.received","source_id":null})" + "\n");
}

TEST_F(ScriptRunnerTest, EachStreamKeepsUpTo64KiBAndAnyMoreStopsTheScript) {
  struct Case {
    int stream;
    std::size_t bytes;
    bool accepted;
  };
  for (const Case& c : {Case{1, kMaxScriptOutputBytes, true}, Case{1, kMaxScriptOutputBytes + 1, false},
                        Case{2, kMaxScriptOutputBytes, true}, Case{2, kMaxScriptOutputBytes + 1, false}}) {
    SCOPED_TRACE(std::to_string(c.stream) + ":" + std::to_string(c.bytes));
    // A stopped script would otherwise sleep until its limit.
    const AutomationRule rule = script("echo $$ > " + (dir_ / "pid") + "; head -c " + std::to_string(c.bytes) +
                                       " /dev/zero | tr '\\000' a >&" + std::to_string(c.stream) +
                                       (c.accepted ? "; exit 0" : "; exec sleep 30"));
    auto ran = run_script(rule);
    if (c.accepted) {
      ASSERT_TRUE(ran) << error_of(ran);
      EXPECT_EQ((c.stream == 1 ? ran->standard_output : ran->standard_error), std::string(c.bytes, 'a'));
      EXPECT_TRUE(ran->success);
    } else {
      EXPECT_EQ(error_of(ran), kScriptOutputTooLargeText);
    }
    EXPECT_TRUE(vurn::testing::live_group_members(pid_in("pid")).empty());
  }
}

TEST_F(ScriptRunnerTest, ExitCodesAndOutputComeBackAsTheScriptLeftThem) {
  struct Case {
    const char* body;
    std::optional<int> code;
    std::string standard_output;
    std::string standard_error;
  };
  const Case cases[] = {
      {"printf ok", 0, "ok", ""},
      {"printf a; printf b >&2; exit 2", 2, "a", "b"},
      {"printf 'a\\377b\\300'", 0, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", ""},
      {"printf '\\342\\202\\254'", 0, "\xE2\x82\xAC", ""},
      {"kill -9 $$", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto ran = run_script(script(c.body));
    ASSERT_TRUE(ran) << error_of(ran);
    EXPECT_EQ(ran->exit_code, c.code);
    EXPECT_EQ(ran->success, c.code == 0);
    EXPECT_EQ(ran->standard_output, c.standard_output);
    EXPECT_EQ(ran->standard_error, c.standard_error);
  }
}

TEST_F(ScriptRunnerTest, ArgumentsPassAsTheyAreAndOnlyTheListedVariablesReachTheScript) {
  ::setenv("VURN_LOCAL_API_TOKEN", "secret-token", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  auto ran = run_script(script("for a in \"$@\"; do echo \"[$a]\"; done; env", {"a b", "c", "$(touch x)", "*"}));
  ::unsetenv("VURN_LOCAL_API_TOKEN");
  ASSERT_TRUE(ran) << error_of(ran);
  std::istringstream lines(ran->standard_output);
  std::vector<std::string> args;
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[")) {
      args.push_back(line);
    } else if (auto equals = line.find('='); equals != std::string::npos) {
      names.insert(line.substr(0, equals));
    }
  }
  EXPECT_EQ(args, (std::vector<std::string>{"[a b]", "[c]", "[$(touch x)]", "[*]"}));
  const std::set<std::string> allowed(std::begin(kScriptEnvironmentNames), std::end(kScriptEnvironmentNames));
  for (const std::string& name : names) {
    // The shell sets PWD, SHLVL and "_" itself.
    if (name == "PWD" || name == "SHLVL" || name == "_") continue;
    EXPECT_TRUE(allowed.count(name)) << name;
  }
  EXPECT_TRUE(names.count("LANG"));
  EXPECT_EQ(ran->standard_output.find("secret-token"), std::string::npos);
}

TEST_F(ScriptRunnerTest, WhatTheScriptLeftRunningEndsWithTheRun) {
  // The child keeps none of the pipes, so the run ends when the script does.
  const AutomationRule rule =
      script("echo $$ > " + (dir_ / "pid") + "; sleep 300 </dev/null >/dev/null 2>&1 & exit 0");
  auto ran = run_script(rule);
  ASSERT_TRUE(ran) << error_of(ran);
  EXPECT_TRUE(ran->success);
  EXPECT_TRUE(vurn::testing::group_ends_within(pid_in("pid")));
}

TEST_F(ScriptRunnerTest, TheRunEndsWithTheScriptEvenWhenABackgroundChildHoldsItsOutput) {
  // The child keeps the script's output and error pipes open.
  const AutomationRule rule = script("printf out; printf err >&2; sleep 300 & echo $! > " + (dir_ / "child") +
                                         "; exit 3",
                                     {}, 5);
  auto ran = run_script(rule);
  ASSERT_TRUE(ran) << error_of(ran);  // a run that waited for the child's pipes would time out
  EXPECT_EQ(ran->exit_code, 3);
  EXPECT_EQ(ran->standard_output, "out");
  EXPECT_EQ(ran->standard_error, "err");
  EXPECT_TRUE(vurn::testing::process_ends_within(pid_in("child")));
}

TEST_F(ScriptRunnerTest, AProcessInASessionOfItsOwnEndsWithTheRunWhateverEndsIt) {
  enum class End { script_exits, time_limit, dropped };
  struct Case {
    const char* what;
    End end;
  };
  for (const Case& c : {Case{"the script exits", End::script_exits}, Case{"the time limit", End::time_limit},
                        Case{"the run is dropped", End::dropped}}) {
    SCOPED_TRACE(c.what);
    const std::string name = "escaped-" + std::to_string(static_cast<int>(c.end));
    const std::string body = escaping(name) + (c.end == End::script_exits ? "exit 0" : "sleep 300");
    const AutomationRule rule = script(body, {}, c.end == End::time_limit ? 1 : 60);
    if (c.end == End::dropped) {
      EXPECT_TRUE(run_until_file(rule, name)) << "the run ended by itself";
    } else {
      auto ran = run_script(rule);
      if (c.end == End::script_exits) {
        EXPECT_TRUE(ran && ran->success) << error_of(ran);
      } else {
        EXPECT_EQ(error_of(ran), "Script exceeded its 1 second timeout; process was stopped");
      }
    }
    EXPECT_TRUE(vurn::testing::process_ends_within(pid_in(name)));
  }
}

// This process's own cgroup (v2), where a cgroup made in it can take a
// process; else empty, and `reason` says why not.
std::string own_cgroup_taking_processes(std::string& reason) {
  std::string own;
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (line.starts_with("0::")) own = line.substr(3);
  }
  std::string mount;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (line.find(" - cgroup2 ") != std::string::npos && root == "/") mount = point;
  }
  if (own.empty() || mount.empty()) {
    reason = "no cgroup v2 hierarchy";
    return {};
  }
  const std::string dir = mount + (own == "/" ? "" : own);
  const std::string probe = dir + "/probe-" + std::to_string(::getpid());
  if (::mkdir(probe.c_str(), 0755) != 0) {
    reason = "no cgroup can be made in " + dir + ": " + std::strerror(errno);
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const int procs = ::open((probe + "/cgroup.procs").c_str(), O_WRONLY);
    ::_exit(procs >= 0 && ::write(procs, "0", 1) == 1 ? 0 : 1);
  }
  int status = 0;
  const bool moved = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
  ::rmdir(probe.c_str());
  if (!moved) {
    reason = "no process can be moved into a cgroup made in " + dir;
    return {};
  }
  return dir;
}

// The script kills its parent or the process above that: what it started,
// in a session of its own, still ends with the run. Where no cgroup can be
// made, only its parent is beyond its reach.
TEST_F(ScriptRunnerTest, AScriptThatKillsTheProcessesAboveItLeavesNothingRunning) {
  std::string reason;
  const bool contained = !own_cgroup_taking_processes(reason).empty();
  struct Case {
    const char* what;
    const char* kill;
  };
  const Case cases[] = {
      {"its parent", "kill -KILL $PPID"},
      {"its parent's parent", "kill -KILL $(ps -o ppid= $PPID)"},
      {"its parent's parent as /proc names it",
       "read -r _ _ _ parent _ < /proc/self/stat; read -r _ _ _ above _ < /proc/$parent/stat; kill -KILL $above"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!contained && std::string_view(c.what) != "its parent") {
      std::printf("skipped killing %s: %s\n", c.what, reason.c_str());
      continue;
    }
    const std::string name = "escaped-" + std::to_string(&c - cases);
    const AutomationRule rule = script(escaping(name, "sleep 991") + "sleep 0.2; " + c.kill + "\nsleep 300");
    auto ran = run_script(rule);
    EXPECT_EQ(error_of(ran), "Could not wait for script");
    EXPECT_TRUE(vurn::testing::process_ends_within(pid_in(name)));
  }
}

// This process in a cgroup of its own, made in `parent`, for as long as the
// object lives, so that the runs of other tests on the machine never sweep
// the run cgroups made below it. Its end ends whatever a failed case left in
// it and removes it, once what was ended there (a watcher on its way out)
// has gone: nothing of one case meets the next.
class OwnTestCgroup {
 public:
  explicit OwnTestCgroup(std::string parent)
      : parent_(std::move(parent)), own_(parent_ + "/vurn-test-" + std::to_string(::getpid())) {
    joined_ = ::mkdir(own_.c_str(), 0755) == 0 && join(own_);
    if (!joined_) reason_ = std::strerror(errno);
  }
  ~OwnTestCgroup() {
    // Out of it first: the kill below must not meet this process.
    if (!join(parent_)) return;
    if (std::ofstream kill(own_ + "/cgroup.kill"); kill) kill << "1";
    vurn::testing::eventually([&] { return !populated(own_); });
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(own_, error)) {
      if (entry.is_directory()) ::rmdir(entry.path().c_str());
    }
    ::rmdir(own_.c_str());
  }
  bool joined() const { return joined_; }
  const std::string& reason() const { return reason_; }
  const std::string& dir() const { return own_; }

 private:
  static bool populated(const std::string& dir) {
    std::ifstream events(dir + "/cgroup.events");
    for (std::string key, value; events >> key >> value;) {
      if (key == "populated") return value != "0";
    }
    return false;
  }
  static bool join(const std::string& dir) {
    const int fd = ::open((dir + "/cgroup.procs").c_str(), O_WRONLY);
    const bool joined = fd >= 0 && ::write(fd, "0", 1) == 1;
    if (fd >= 0) ::close(fd);
    return joined;
  }
  std::string parent_, own_, reason_;
  bool joined_ = false;
};

// A run's cgroup whose supervisor is gone (its service was killed after the
// script had killed the supervisor) is ended and removed by the next run,
// in the cgroup the service is in by then.
TEST_F(ScriptRunnerTest, TheNextRunEndsWhatAKilledServiceLeftInARunCgroup) {
  std::string reason;
  const std::string parent = own_cgroup_taking_processes(reason);
  if (parent.empty()) GTEST_SKIP() << reason;
  // A run before this service was moved to another cgroup.
  auto before = run_script(script("exit 0"));
  ASSERT_TRUE(before && before->success) << error_of(before);
  OwnTestCgroup cgroup(parent);
  ASSERT_TRUE(cgroup.joined()) << cgroup.reason();
  const std::string& own = cgroup.dir();
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  // The supervisor's pid has ended, or names another process by now (here
  // pid 1, neither in the cgroup nor forked by this service).
  for (const pid_t named : {gone, pid_t{1}}) {
    SCOPED_TRACE(named);
    const std::string stale = own + "/vurn-run-" + std::to_string(named);
    ASSERT_EQ(::mkdir(stale.c_str(), 0755), 0) << std::strerror(errno);
    const std::string procs = stale + "/cgroup.procs";
    const pid_t left = ::fork();
    if (left == 0) {
      const int fd = ::open(procs.c_str(), O_WRONLY);
      if (fd < 0 || ::write(fd, "0", 1) != 1) ::_exit(1);
      ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(1);
    }
    ASSERT_TRUE(vurn::testing::eventually([&] { return !vurn::testing::read_file(procs).empty(); }));

    auto ran = run_script(script("exit 0"));
    EXPECT_TRUE(ran && ran->success) << error_of(ran);
    int status = 0;
    const bool ended = vurn::testing::eventually([&] { return ::waitpid(left, &status, WNOHANG) == left; });
    if (!ended) {
      ::kill(left, SIGKILL);
      ::waitpid(left, nullptr, 0);
    }
    EXPECT_TRUE(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(std::filesystem::exists(stale));
    ::rmdir(stale.c_str());
  }
}

// A script that kills the service, its supervisor and its parent at once:
// what it started in a session of its own ends all the same, without a
// start of the service, and its cgroup goes with it.
TEST_F(ScriptRunnerTest, KillingTheServiceAndEveryoneAboveTheScriptAtOnceStillEndsTheRun) {
  std::string reason;
  const std::string parent = own_cgroup_taking_processes(reason);
  if (parent.empty()) GTEST_SKIP() << reason;
  OwnTestCgroup cgroup(parent);
  ASSERT_TRUE(cgroup.joined()) << cgroup.reason();
  const std::string path = dir_ / "kill-everyone.sh";
  vurn::testing::write_shell_script(
      path, escaping("escaped", "sleep 984") + "echo $$ > " + (dir_ / "script") +
                "\nread -r _ _ _ supervisor _ < /proc/$PPID/stat\n"
                "read -r _ _ _ service _ < /proc/$supervisor/stat\n"
                "echo $supervisor > " + (dir_ / "supervisor") + "\nkill -KILL $service $supervisor $PPID\nsleep 300");
  ASSERT_NO_FATAL_FAILURE(run_a_service_its_script_kills(path, {"escaped", "script"}));
  const std::string run_cgroup = cgroup.dir() + "/vurn-run-" + std::to_string(pid_in("supervisor"));
  EXPECT_TRUE(vurn::testing::eventually([&] { return !std::filesystem::exists(run_cgroup); })) << run_cgroup;
}

// A service killed while its script's processes nest deep: its supervisor
// ends them a level at a time, and is killed meanwhile by the deepest one
// once the watcher has gone. The watcher goes last, so that it is there to
// end what the supervisor could not.
TEST_F(ScriptRunnerTest, ASupervisorKilledWhileItEndsTheRunLeavesItToTheWatcher) {
  const std::string killer = dir_ / "killer";
  std::string reason;
  const std::string parent = own_cgroup_taking_processes(reason);
  if (parent.empty()) GTEST_SKIP() << reason;
  OwnTestCgroup cgroup(parent);
  ASSERT_TRUE(cgroup.joined()) << cgroup.reason();
  vurn::testing::write_shell_script(
      dir_ / "killer.sh", "echo $$ > " + killer + ".tmp; mv " + killer + ".tmp " + killer +
                              "\nwhile read -r _ _ state _ < /proc/$1/stat && [ \"$state\" != Z ]; do :; done "
                              "2>/dev/null\nkill -KILL $2\nexec sleep 985");
  // Forty levels of subshells, each waiting for the next (the ":" keeps the
  // shell from running the last one in place), the killer at the bottom.
  const std::string path = dir_ / "nested.sh";
  vurn::testing::write_shell_script(
      path, escaping("escaped", "sleep 983") + name_the_run_processes() +
                "echo $supervisor > " + (dir_ / "supervisor") + "\n"
                "nest() {\n"
                "  if [ \"$1\" -gt 0 ]; then ( nest $(($1 - 1)) ); :; else exec " + (dir_ / "killer.sh") +
                " $watcher $supervisor; fi\n"
                "}\n"
                "nest 40 &\n"
                "while [ ! -e " + killer + " ]; do sleep 0.01; done\n"
                "kill -KILL $service\nsleep 300");
  ASSERT_NO_FATAL_FAILURE(run_a_service_its_script_kills(path, {"escaped", "killer"}));
  const std::string run_cgroup = cgroup.dir() + "/vurn-run-" + std::to_string(pid_in("supervisor"));
  EXPECT_TRUE(vurn::testing::eventually([&] {
    return vurn::testing::read_file(run_cgroup + "/cgroup.procs").empty();
  })) << run_cgroup;
}

// When the script also kills the run's watcher, what it started is left to
// the start's recovery, which ends it, in the cgroup the service is in by
// then; a run still supervised is left alone.
TEST_F(ScriptRunnerTest, TheStartsRecoveryEndsWhatARunLeftWhenItKilledEveryoneAboveIt) {
  std::string reason;
  const std::string parent = own_cgroup_taking_processes(reason);
  if (parent.empty()) GTEST_SKIP() << reason;
  // This service's own start, before it was moved to another cgroup.
  platform::end_abandoned_script_runs();
  OwnTestCgroup cgroup(parent);
  ASSERT_TRUE(cgroup.joined()) << cgroup.reason();
  const std::string path = dir_ / "kill-everyone.sh";
  vurn::testing::write_shell_script(
      path, escaping("escaped", "sleep 984") + name_the_run_processes() +
                "echo $watcher > " + (dir_ / "watcher") + "\n"
                // Stopped first: the end of its service, which asks it to
                // end the run, must not find it able to.
                "kill -STOP $supervisor\nkill -KILL $watcher $service $supervisor $PPID\nsleep 300");
  vurn::testing::ChildProcess service(VURN_SCRIPT_RUNNER_CHILD, {path}, {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(service.wait(), -SIGKILL) << service.err();
  ASSERT_GT(pid_in("watcher"), 0) << "no watcher found";
  const pid_t escaped = pid_in("escaped");
  ASSERT_GT(escaped, 0);
  // Nothing above it is left to end it.
  ASSERT_FALSE(vurn::testing::process_ends_within(escaped, std::chrono::milliseconds(300)));
  // A run of this service, under way meanwhile, goes on.
  const AutomationRule alongside = script("echo started > " + (dir_ / "alongside") + "; sleep 0.5; echo done");
  auto running = std::async(std::launch::async, [&] { return run_script(alongside); });
  ASSERT_TRUE(vurn::testing::eventually([&] { return exists("alongside"); }));

  platform::end_abandoned_script_runs();
  EXPECT_TRUE(vurn::testing::process_ends_within(escaped));
  auto ran = running.get();
  ASSERT_TRUE(ran) << error_of(ran);
  EXPECT_EQ(ran->standard_output, "done\n");
}

TEST_F(ScriptRunnerTest, KillingTheServiceEndsEveryProcessOfTheRun) {
  // The script, a child in its group and one in a session of its own.
  const std::string grouped = dir_ / "grouped";
  const std::string path = dir_ / "service-script.sh";
  vurn::testing::write_shell_script(path, "echo $$ > " + (dir_ / "script") + "\nsleep 300 & echo $! > " + grouped +
                                              ".tmp; mv " + grouped + ".tmp " + grouped + "\n" + escaping("escaped") +
                                              "exec sleep 300");
  vurn::testing::ChildProcess service(VURN_SCRIPT_RUNNER_CHILD, {path}, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(vurn::testing::eventually([&] { return exists("grouped") && exists("escaped"); }))
      << service.err();
  service.signal(SIGKILL);
  ASSERT_EQ(service.wait(), -SIGKILL);
  for (const char* name : {"script", "grouped", "escaped"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(vurn::testing::process_ends_within(pid_in(name)));
  }
}

TEST_F(ScriptRunnerTest, TheTimeLimitStopsTheWholeGroup) {
  const AutomationRule rule =
      script("echo $$ > " + (dir_ / "pid") + "; (sleep 300 &); sleep 300 & sleep 300", {}, 1);
  auto ran = run_script(rule);
  EXPECT_EQ(error_of(ran), "Script exceeded its 1 second timeout; process was stopped");
  EXPECT_TRUE(vurn::testing::group_ends_within(pid_in("pid")));
}

TEST_F(ScriptRunnerTest, DroppingTheRunStopsTheWholeGroup) {
  const AutomationRule rule = script("echo $$ > " + (dir_ / "pid") + "; sleep 300 & sleep 300", {}, 60);
  auto race = [](AutomationRule rule, std::string pid_file) -> boost::asio::awaitable<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto wait_for_start = [](std::string path) -> boost::asio::awaitable<void> {
      while (!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0) {
        co_await runtime::sleep_for(std::chrono::milliseconds(10));
      }
    };
    auto started = wait_for_start(std::move(pid_file));
    auto ran = run_automation_script(payload(), std::move(rule));
    auto raced = co_await (std::move(started) || std::move(ran));
    co_return raced.index() == 0;
  };
  // On one strand, as the service runs its tasks: the race's cancellation
  // then never meets the runner mid-step on another thread.
  auto strand = boost::asio::make_strand(runtime_->executor());
  auto raced = boost::asio::co_spawn(strand, race(rule, dir_ / "pid"), boost::asio::use_future);
  ASSERT_EQ(raced.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(raced.get());
  EXPECT_TRUE(vurn::testing::group_ends_within(pid_in("pid")));
}

TEST_F(ScriptRunnerTest, ACancellationDuringTheStartEndsTheScriptAsSoonAsItStarted) {
  const AutomationRule rule = script("echo $$ > " + (dir_ / "pid") + "; exec sleep 300", {}, 60);
  auto strand = boost::asio::make_strand(runtime_->executor());
  boost::asio::cancellation_signal signal;
  auto done = boost::asio::co_spawn(strand, run_automation_script(payload(), rule),
                                    boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
  // Runs once the run waits for the start of its process, the first time it waits.
  boost::asio::post(strand, [&signal] { signal.emit(boost::asio::cancellation_type::terminal); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_THROW(done.get(), boost::system::system_error) << "the run went on to its time limit";
  if (exists("pid")) {
    EXPECT_TRUE(vurn::testing::group_ends_within(pid_in("pid")));
  }
}

TEST_F(ScriptRunnerTest, TheWholeInputIsHandedOverBeforeTheScriptStarts) {
  // However soon a script ends or closes its input, the input already lies
  // in the pipe: the run succeeds and the writer gets no broken pipe.
  const std::string overhead = json::to_text(payload(""));
  for (const char* body : {"exit 0", "exec 0<&-; exit 0", "exec 0<&-; sleep 0.2; exit 0"}) {
    SCOPED_TRACE(body);
    for (int round = 0; round < 5; ++round) {
      auto ran = run_script(script(body), payload(std::string(kMaxScriptInputBytes - overhead.size(), 'x')));
      ASSERT_TRUE(ran) << error_of(ran);
      EXPECT_TRUE(ran->success);
    }
  }
}

TEST_F(ScriptRunnerTest, RulesThatCannotRunAreRefusedWithTheirTexts) {
  AutomationRule relative = script("exit 0");
  relative.executable = "run.sh";
  AutomationRule no_format = script("");
  vurn::testing::write_file(no_format.executable, "not a program\n");
  struct Case {
    const char* what;
    AutomationRule rule;
    std::string error;
  };
  const Case cases[] = {
      {"relative path", relative, kScriptPathRequiredText},
      {"no executable format", no_format, "Could not start script: Exec format error (os error 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(run_script(c.rule)), c.error);
  }
}

}  // namespace
}  // namespace vurn::integrations::automation

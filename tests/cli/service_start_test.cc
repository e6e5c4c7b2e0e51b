// `vurn service start|restart` with the real programs: a development dataset
// started directly, and a bound dataset started through its user unit (run
// here directly, as no user manager runs in tests).

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/lifecycle/service_start.h"
#include "cli/lifecycle.h"
#include "domain/installation_contract.h"
#include "domain/json/record.h"
#include "platform/files/executor_lock.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/bound_task.h"
#include "support/bound_dataset.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace vurn::cli::testing {
namespace {

namespace fs = std::filesystem;
namespace json = domain::json;
using vurn::testing::ChildProcess;
using vurn::testing::eventually;
using vurn::testing::read_file;
using vurn::testing::write_file;

// Both paths are macros set at compile time, so the build has to define them for this target.
const std::string kCli = VURN_CLI_BINARY;
const std::string kService = VURN_SERVICE_BINARY;

// The variables a started service may have: the pass-through list, the
// session's, and the VURN_ settings of its starter.
const std::set<std::string> kPassThrough = {
    "HOME", "USER", "LOGNAME", "PATH", "SHELL", "TMPDIR", "LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_TIME",
    "LC_NUMERIC", "__CF_USER_TEXT_ENCODING", "SystemRoot", "WINDIR", "USERPROFILE", "APPDATA", "LOCALAPPDATA",
    "COMSPEC", "TEMP", "TMP", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_SESSION_ID", "DISPLAY",
    "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "PULSE_SERVER",
    "SSL_CERT_FILE", "SSL_CERT_DIR"};

struct Outcome {
  // Outside the 0 to 255 range of a Linux exit status, so it cannot be mistaken for a real result
  // when the wait yields no code.
  int code = -1000;
  std::string out;
  std::string err;
  // Output that is not JSON gives a default value instead of an error, which is why the checks
  // print the raw output beside it.
  json::Value value() const { return json::parse(out).value_or(json::Value()); }
};

// Splits a /proc file such as cmdline or environ, where each item ends in a NUL byte. An item is
// stored when its NUL is reached, so "a\0b\0" gives two items, empty arguments are kept, and text
// after the last NUL is dropped. A file that cannot be opened gives an empty list.
std::vector<std::string> proc_list(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::vector<std::string> items;
  std::string item;
  for (char c : text.str()) {
    if (c == '\0') {
      items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

// Follows service, host and pid through the command's JSON. It returns 0 when a step is missing or
// the pid is not an unsigned number, so 0 means that no pid was reported.
std::uint64_t service_pid(const json::Value& result) {
  const json::Value* host = result.find("service") ? result.find("service")->find("host") : nullptr;
  const json::Value* pid = host ? host->find("pid") : nullptr;
  return pid && pid->kind() == json::Value::Kind::kUnsigned ? pid->as_unsigned() : 0;
}

// Gives each test its own directory tree and runs the real command line against it. SetUp makes
// the home, resources and runtime directories but not the data directory. Pids that pass through
// remember() are killed at the end if they outlive the normal stop.
class ServiceStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(resources());
    fs::create_directories(runtime());
    // The XDG base directory specification requires mode 0700 for the runtime directory.
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  // GoogleTest also runs this after a failed ASSERT, so a service does not outlive a test that
  // broke off halfway. The orderly stop comes first, and its result is ignored because the service
  // may already be gone.
  void TearDown() override {
    vurn({"--data-dir", data(), "service", "stop"});
    for (pid_t pid : started_) {
      // Signal 0 delivers nothing and just tests whether the pid exists, so SIGKILL goes only to
      // what the stop left behind.
      if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
  }
  // Resolved to its canonical form because tests compare these paths as text with what the kernel
  // reports, and /proc/PID/cwd has its links already resolved.
  std::string root() const { return fs::canonical(root_.path()).string(); }
  std::string home() const { return root() + "/home"; }
  std::string data() const { return root() + "/data"; }
  std::string resources() const { return root() + "/resources"; }
  std::string runtime() const { return root() + "/run"; }
  // NOT_PASSED is on no list of allowed names, so the environment check in the first test fails if
  // the starter hands it on to the service. The last entry is a complete NAME=value string.
  std::vector<std::string> env() const {
    return {"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/share", "XDG_RUNTIME_DIR=" + runtime(),
            "PATH=/usr/bin:/bin", "NOT_PASSED=1", api_port_};
  }
  // Waits up to 120 seconds for the command to end and collects its output only afterwards. The
  // started service is a separate process and may go on running.
  Outcome vurn(const std::vector<std::string>& args) {
    ChildProcess child(kCli, args, env(), home());
    Outcome outcome;
    outcome.code = child.wait(std::chrono::seconds(120)).value_or(-1000);
    outcome.out = child.out();
    outcome.err = child.err();
    return outcome;
  }
  // A started service's pid, remembered so that the test ends it.
  std::uint64_t remember(const Outcome& o) {
    const std::uint64_t pid = service_pid(o.value());
    // Zero must not be stored: kill() with pid 0 signals the caller's whole process group, so
    // TearDown would end the test run itself.
    if (pid != 0) started_.push_back(static_cast<pid_t>(pid));
    return pid;
  }
  // Tells a running executor by failing to take its instance lock, so any other locking failure
  // reads as running too. A lock that is obtained is a temporary, destroyed at the end of the
  // statement.
  bool executor_running() const {
    return !platform::try_lock_executor(data(), platform::kInstanceLockName).has_value();
  }

  vurn::testing::TempDir root_;
  // Chosen once for each fixture object, so the start, stop and restart commands of one test all
  // get the same port.
  const std::string api_port_ = vurn::testing::free_api_port_variable();
  std::vector<pid_t> started_;
};

// Takes one dataset through start, repeated start, a start during installation, stop, start from
// records, and restart. Each stage builds on the state the one before it left, so the order
// matters.
TEST_F(ServiceStartTest, ADevelopmentServiceStartsAsAChildInASessionOfItsOwn) {
  const Outcome first = vurn({"--data-dir", data(), "service", "start", "--resources", resources()});
  ASSERT_EQ(first.code, 0) << first.err << read_file(data() + "/logs/service-process.log");
  const json::Value started = first.value();
  ASSERT_TRUE(started.find("pid")) << first.out;
  const std::uint64_t pid = started.find("pid")->as_unsigned();
  // The pid at the top level must be the same one that is nested under service and host.
  EXPECT_EQ(remember(first), pid);
  EXPECT_EQ(*started.find("started"), json::Value(true));
  // The three are pid, started and service, so a further member in the answer fails here.
  EXPECT_EQ(started.as_object().size(), 3u) << first.out;

  // A session of its own, and only the pass-through variables and the
  // starter's VURN_ settings.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string stat_text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself hold spaces or parentheses,
  // so the split starts after the last one. From "123 (a b) S 1 123 123" this leaves "S 1 123
  // 123", where the fourth word is the session.
  std::istringstream fields(stat_text.substr(stat_text.rfind(')') + 2));
  std::string state, ppid, pgrp, session;
  fields >> state >> ppid >> pgrp >> session;
  // A session whose id equals the pid is led by that process. In the starter's session the service
  // could be ended together with its terminal.
  EXPECT_EQ(session, std::to_string(pid));
  for (const std::string& entry : proc_list("/proc/" + std::to_string(pid) + "/environ")) {
    const std::string name = entry.substr(0, entry.find('='));
    EXPECT_TRUE(kPassThrough.contains(name) || name == "VURN_API_PORT") << entry;
  }

  // Starting twice is no error: the command exits with 0 and describes the service that is already
  // there.
  const Outcome again = vurn({"--data-dir", data(), "service", "start", "--resources", resources()});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(*again.value().find("already_running"), json::Value(true)) << again.out;
  EXPECT_TRUE(again.value().find("service"));

  {
    // The service is still running at this point, yet the answer is the refusal and not
    // already_running, so the installation lock takes precedence. The block ends the lock's life
    // before the next stage.
    auto install = platform::open_executor_lock(data(), platform::kInstallLockName);
    ASSERT_TRUE(install);
    const Outcome locked = vurn({"--data-dir", data(), "service", "start", "--resources", resources()});
    EXPECT_EQ(locked.err, "VURN: Installation or removal is in progress; no executor was started\n");
  }

  ASSERT_EQ(vurn({"--data-dir", data(), "service", "stop"}).code, 0);
  // Checked without polling, so stop may return only once the instance lock is free.
  EXPECT_FALSE(executor_running());
  // Without --resources the launch record and the recorded flags start it.
  const Outcome recorded = vurn({"--data-dir", data(), "service", "start"});
  ASSERT_EQ(recorded.code, 0) << recorded.err;
  EXPECT_TRUE(recorded.value().find("pid")) << recorded.out;
  const std::uint64_t second = remember(recorded);
  EXPECT_NE(second, pid);
  const std::vector<std::string> args = proc_list("/proc/" + std::to_string(second) + "/cmdline");
  // Skips the program path at index 0. The resource directory was not given this time, so it must
  // come from what the first start recorded.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"--data-dir", data(), "--resources", resources(), "--background"}));

  const Outcome restarted = vurn({"--data-dir", data(), "service", "restart"});
  ASSERT_EQ(restarted.code, 0) << restarted.err;
  const std::uint64_t third = remember(restarted);
  EXPECT_TRUE(restarted.value().find("pid")) << restarted.out;
  EXPECT_NE(third, second);
  // Polled because the old process may take a moment to disappear after the restart has returned.
  EXPECT_TRUE(eventually([&] { return ::kill(static_cast<pid_t>(second), 0) != 0; }));
}

TEST_F(ServiceStartTest, AServiceThatCannotStartOrEndsAtOnceIsReported) {
  // Each case puts a short shell script in place of the service, which forces one particular kind
  // of failure.
  struct Case {
    std::string what;
    std::string script;
    std::string role;  // of its role file; empty: none
    std::string error;
  };
  // The script killed by signal 9 is reported as 128 + 9 = 137, the shell's convention. In the
  // first and last rows the script's own exit 0 never shows in the message, because the role file
  // decides the outcome.
  const Case cases[] = {
      {"no role file", "#!/bin/sh\nexit 0\n", "", "Runtime role metadata unavailable; build the independent Windows artifacts first"},
      {"exits 3", "#!/bin/sh\nexit 3\n", "service", "Service exited before ready (code 3); inspect its private logs"},
      {"killed", "#!/bin/sh\nkill -9 $$\n", "service", "Service exited before ready (code 137); inspect its private logs"},
      {"cli role", "#!/bin/sh\nexit 0\n", "cli", "Executable role/build differs from this Service; legacy executors cannot be clients"},
  };
  for (const Case& c : cases) {
    // The pointer difference is the row index, 0 to 3, so no case sees the role file of another.
    // It works only while c is a reference into the array; a copy would have an unrelated address.
    const std::string dir = root() + "/bin-" + std::to_string(&c - cases);
    fs::create_directories(dir);
    const std::string binary = dir + "/vurn-service";
    write_file(binary, c.script);
    fs::permissions(binary, fs::perms::owner_all);
    if (!c.role.empty()) vurn::testing::write_role_file(binary, domain::installation_contract(c.role));
    const Outcome o =
        vurn({"--data-dir", data(), "service", "start", "--resources", resources(), "--service-binary", binary});
    EXPECT_EQ(o.err, "VURN: " + c.error + "\n") << c.what;
    EXPECT_EQ(o.code, 1) << c.what;
    // A failed start must not leave the instance lock held, or a later start would find the
    // dataset occupied.
    EXPECT_FALSE(executor_running()) << c.what;
  }
  // A start without launch record or marker.
  EXPECT_EQ(vurn({"--data-dir", root() + "/fresh", "service", "start"}).err, "VURN: Windows ownership missing\n");
}

// A bound development dataset whose unit the installer would have written.
class BoundStartTest : public ServiceStartTest {
 protected:
  // The order matters: the package must exist before the dataset is bound to it, and the launch
  // record and task spec are derived from the final binding. An ASSERT that fails here makes
  // GoogleTest skip the test body, so tests can rely on binding_ and spec_.
  void SetUp() override {
    ServiceStartTest::SetUp();
    package_ = root() + "/package";
    vurn::testing::make_development_package(package_, {kService, kCli, std::nullopt});
    auto binding = vurn::testing::make_bound_dataset(data(), package_);
    ASSERT_TRUE(binding) << binding.error().message();
    // Changed in memory first and then written out again, so the records on disk agree with
    // binding_.
    binding->supervised = true;
    vurn::testing::write_binding_records(*binding);
    binding_ = *binding;
    // The installer writes the launch record of the installed service too.
    const std::string launch = data() + "/control/launch.json";
    write_file(launch, domain::installation::launch_spec_text(platform::installation::binding_launch_spec(binding_)));
    fs::permissions(launch, fs::perms::owner_read | fs::perms::owner_write);
    auto spec = platform::installation::bound_task_spec(binding_);
    ASSERT_TRUE(spec) << spec.error().message();
    spec_ = *spec;
    unit_dir_ = home() + "/.config/systemd/user";
    fs::create_directories(unit_dir_);
    fs::permissions(unit_dir_, fs::perms::owner_all);  // as the installer makes it
  }
  // The file name comes from the spec, so it follows the binding and is not fixed here.
  std::string unit_path() const { return unit_dir_ + "/" + platform::installation::bound_unit_name(spec_); }
  void write_unit(const std::string& text, const std::string& path = "") {
    const std::string to = path.empty() ? unit_path() : path;
    write_file(to, text);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
  }

  std::string package_;
  std::string unit_dir_;
  domain::installation::Binding binding_;
  platform::installation::TaskSpec spec_;
};

// Runs every refusal before the one successful start, because a running service would make the
// checks for a free instance lock meaningless.
TEST_F(BoundStartTest, TheVerifiedUnitStartsTheServiceAndAChangedOneNothing) {
  const std::string text = platform::installation::bound_unit_text(spec_);
  // Changes the first occurrence only. If the text is absent, find() gives npos and replace()
  // throws std::out_of_range, so a new unit format cannot turn a row into an unchanged unit
  // unnoticed.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    return changed.replace(changed.find(from), from.size(), to);
  };
  const std::string content = "Task executable/arguments/data path changed; not run or modified";
  // Each row makes one change. A single added space after "--background" is enough for a refusal.
  // Adding a second WantedBy gives another message than replacing the only one, and an added
  // Environment line falls under the general content error.
  const std::pair<std::string, std::string> rows[] = {
      {replaced("\"--background\"", "\"--background\" "), content},
      {replaced("WantedBy=graphical-session.target", "WantedBy=graphical-session.target\nWantedBy=timers.target"),
       "Task triggers changed"},
      {replaced("WantedBy=graphical-session.target", "WantedBy=multi-user.target"), "Task must have only its user logon trigger"},
      {replaced("Type=exec", "Type=exec\nUser=root"), "Task principal differs from the interactive user"},
      {replaced("RestartSec=60", "RestartSec=120"), "Task supervision policy changed"},
      {replaced("StartLimitBurst=4", "StartLimitBurst=4\nConditionACPower=true"),
       "Task acquired an unexpected execution condition"},
      {replaced("Type=exec", "Type=exec\nEnvironment=X=1"), content},
  };
  for (const auto& [unit, error] : rows) {
    write_unit(unit);
    const Outcome o = vurn({"--data-dir", data(), "service", "start"});
    EXPECT_EQ(o.err, "VURN: " + error + "\n") << unit;
    EXPECT_FALSE(executor_running());
  }
  write_unit(text);
  // The directory is empty and is refused all the same: systemd would merge any .conf file placed
  // in it into the unit, which the unit's own text would not show.
  fs::create_directories(unit_path() + ".d");
  EXPECT_EQ(vurn({"--data-dir", data(), "service", "start"}).err,
            "VURN: Task acquired an unexpected execution condition\n");
  fs::remove(unit_path() + ".d");
  // The unit's text is intact, but under another name it counts as not registered. It is renamed
  // back before the next step.
  fs::rename(unit_path(), unit_dir_ + "/VURN-Service.service");
  EXPECT_EQ(vurn({"--data-dir", data(), "service", "start"}).err, "VURN: Bound task is not registered\n");
  fs::rename(unit_dir_ + "/VURN-Service.service", unit_path());
  // The verified unit is in place again, so the option alone causes this refusal. A development
  // dataset accepts the same option.
  EXPECT_EQ(vurn({"--data-dir", data(), "service", "start", "--resources", package_ + "/resources"}).err,
            "VURN: Installed Windows lifecycle options differ from ownership\n");
  EXPECT_FALSE(executor_running());

  const Outcome o = vurn({"--data-dir", data(), "service", "start"});
  ASSERT_EQ(o.code, 0) << o.err << read_file(data() + "/logs/service-process.log");
  const json::Value result = o.value();
  // Unlike a development start, this answer has no pid at the top level, so the pid below comes
  // from the nested service data. supervised is false although the binding asks for supervision,
  // as no user manager took part.
  EXPECT_EQ(result.find("pid"), nullptr);
  EXPECT_EQ(*result.find("started"), json::Value(true));
  EXPECT_EQ(*result.find("supervised"), json::Value(false));
  const std::uint64_t pid = remember(o);
  ASSERT_NE(pid, 0u) << o.out;
  const std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_EQ(fs::read_symlink(proc + "/cwd").string(), package_);
  std::vector<std::string> command = proc_list(proc + "/cmdline");
  std::string exec_start;
  // Quotes the arguments of the running process the way the unit does and joins them with single
  // spaces, to prove that exactly the unit's command was run.
  for (const std::string& word : command) {
    exec_start += (exec_start.empty() ? "" : " ") + *platform::installation::quote_task_argument(word);
  }
  // Cuts the ExecStart line out of the unit. The + 1 keeps its newline, so
  // "Type=exec\nExecStart=x\nRestartSec=60" yields "ExecStart=x\n", matching the newline added on
  // the left.
  EXPECT_EQ("ExecStart=" + exec_start + "\n",
            text.substr(text.find("ExecStart="), text.find('\n', text.find("ExecStart=")) - text.find("ExecStart=") + 1));
  EXPECT_EQ(*vurn({"--data-dir", data(), "service", "start"}).value().find("already_running"), json::Value(true));
}

TEST_F(BoundStartTest, TheLoginStartSwitchesOnlyTheBoundUnit) {
  write_unit(platform::installation::bound_unit_text(spec_));
  // systemctl works on the unit files without a user manager; it finds them
  // through this process's environment.
  const char* old_home = std::getenv("HOME");
  // Copied at once, because setenv() may invalidate the pointer that getenv() returned.
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home().c_str(), 1);
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = old_runtime ? old_runtime : "";
  ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
  auto manager = platform::installation::systemctl_user_manager();
  // An answer without a value is read as disabled; systemctl is-enabled exits with a non-zero
  // status for a disabled unit.
  auto state = [&] {
    auto answer = manager->run("is-enabled", platform::installation::bound_unit_name(spec_));
    return answer ? *answer : std::string("disabled");
  };
  const domain::installation::LaunchSpec bound = platform::installation::binding_launch_spec(binding_);
  EXPECT_TRUE(lifecycle::set_login_startup(bound, true, *manager));
  EXPECT_EQ(state(), "enabled");
  EXPECT_TRUE(lifecycle::set_login_startup(bound, false, *manager));
  EXPECT_EQ(state(), "disabled");
  domain::installation::LaunchSpec other = bound;
  // Clearing this one member is enough for the spec to stop matching the bound owner.
  other.gui_app.reset();
  EXPECT_EQ(lifecycle::set_login_startup(other, true, *manager).error().message(),
            "Windows login startup requires the bound supervised owner");

  const std::string dev = root() + "/dev";
  // A directory without any binding, which is refused with a different message than a mismatched
  // one.
  const domain::installation::LaunchSpec development{dev, resources(), kService, std::nullopt, false};
  EXPECT_EQ(lifecycle::set_login_startup(development, true, *manager).error().message(),
            "Start at login needs an installed data directory; this data directory is not an installed one");
  // Both refused calls asked for the start to be switched on, so this shows that neither touched
  // the bound unit.
  EXPECT_EQ(state(), "disabled");
  ::setenv("HOME", saved_home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

// A stopped unit's status says what starts it next, and the command.
TEST(StoppedUnitTextTest, SaysTheRestartTheLogInOrNothingComes) {
  using platform::installation::UnitStop;
  struct Case {
    UnitStop stop;
    const char* text;
  };
  // The first member decides whether a restart is announced and outranks the last: the second row
  // ends in false and still promises one within a minute. When the first is false, the last
  // chooses between waiting for the next log-in and no start at all.
  const Case cases[] = {
      {UnitStop{true, "exit-code", true},
       "Service is stopped: its user unit stopped (exit-code) and its manager starts it again within a minute; "
       "start it now with: vurn service start"},
      {UnitStop{true, "", false},
       "Service is stopped: its user unit stopped (stopped) and its manager starts it again within a minute; "
       "start it now with: vurn service start"},
      {UnitStop{false, "exit-code", true},
       "Service is stopped: its user unit failed (exit-code) and is not started again until the next log-in; "
       "start it with: vurn service start"},
      {UnitStop{false, "", false},
       "Service is stopped: its user unit failed (failed) and is not started again (autostart is off); "
       "start it with: vurn service start"},
  };
  for (const Case& c : cases) EXPECT_EQ(lifecycle::stopped_unit_text(c.stop), c.text);
}

}  // namespace
}  // namespace vurn::cli::testing

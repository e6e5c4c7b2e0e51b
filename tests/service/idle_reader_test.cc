// The real service when the desktop's idle reader fails: a stand-in idle
// monitor on the session bus (tests/tools/idle_monitor_stand_in.py) that
// answers slowly or promptly and counts the calls it gets, and the real
// headless compositor killed while the user is away. Nothing on a request
// path waits for the reader, a locked session and a forged watch signal ask
// it nothing, a watch that never fires still lets the user go away, a
// broken X connection makes no spin, and a reader that goes away speaks
// nothing to an empty room.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "storage/sqlite/connection.h"
#include "support/held_display.h"
#include "support/running_service.h"
#include "support/sound_server.h"

namespace vurn::service {
namespace {

namespace json = domain::json;
using namespace std::chrono_literals;
using vurn::testing::ChildProcess;
using vurn::testing::eventually;
using vurn::testing::read_file;
using vurn::testing::TestEnvironment;

constexpr const char* kLocked = "电脑已锁屏或休眠";
constexpr const char* kAway = "键鼠已空闲，等待你回来";
constexpr const char* kStalled = "暂时读不到桌面的键鼠空闲时间，保持上次的判断";
constexpr const char* kNoSession = "没有找到你的桌面会话";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(name) + "=" + value : std::string();
}

class IdleReaderTest : public vurn::testing::RunningServiceTest {
 protected:
  static void SetUpTestSuite() { env_ = new TestEnvironment("pulse bus session-bus"); }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    RunningServiceTest::SetUp();
    if (!env_->ready()) GTEST_SKIP() << "PulseAudio, dbus-daemon or python3-dbusmock missing";
    lock_hint(false);
  }
  void TearDown() override {
    if (monitor_) monitor_->signal(SIGKILL);
    if (env_->ready()) set_display_session("c1");
    RunningServiceTest::TearDown();
  }

  // The stand-in monitor, answering each call `delay` seconds late; its
  // calls are counted in calls_.
  void start_monitor(double delay) {
    if (monitor_) {
      monitor_->signal(SIGKILL);
      monitor_->wait();
    }
    static int monitors = 0;
    calls_ = env_->runtime_dir() + "/monitor-calls-" + std::to_string(++monitors);
    monitor_ = std::make_unique<ChildProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{std::string(VURN_SOURCE_DIR) + "/tests/tools/idle_monitor_stand_in.py", calls_,
                                 std::to_string(delay)},
        TestEnvironment::environment());
    ASSERT_TRUE(eventually([&] { return read_file(calls_).find("ready\n") != std::string::npos; }, 30s))
        << monitor_->err();
  }
  void stop_monitor() {
    monitor_->signal(SIGKILL);
    monitor_->wait();
    monitor_.reset();
  }
  // How often the stand-in was called with `method`.
  std::size_t calls(const std::string& method) const {
    const std::string all = read_file(calls_);
    std::size_t n = 0;
    for (std::size_t at = 0; (at = all.find(method + "\n", at)) != std::string::npos; at += method.size()) ++n;
    return n;
  }

  // The variables of the service: the buses, the sound server and a
  // display where no compositor answers but the stand-in.
  static std::vector<std::string> desktop_variables(const std::string& display = {}) {
    std::vector<std::string> out{"ASAN_OPTIONS=detect_leaks=0", "WAYLAND_DISPLAY=vurn-stand-in"};
    if (!display.empty()) out.push_back("DISPLAY=" + display);
    for (const char* name : {"USER", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "PULSE_SERVER",
                             "XDG_SESSION_ID"}) {
      if (!variable(name).empty()) out.push_back(variable(name));
    }
    return out;
  }

  // The user's display session on the logind mock: ID, or none.
  static void set_display_session(const std::string& id) {
    const std::string value =
        id.empty() ? "('', objectpath '/')" : "('" + id + "', objectpath '/org/freedesktop/login1/session/" + id + "')";
    const std::string command = "gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/user/" +
                                std::to_string(::getuid()) +
                                " -m org.freedesktop.DBus.Properties.Set org.freedesktop.login1.User Display \"<" +
                                value + ">\" >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  static void lock_hint(bool locked) {
    const std::string command =
        "gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 -m "
        "org.freedesktop.login1.Session.SetLockedHint " +
        std::string(locked ? "true" : "false") + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // A first start without workers writes the settings: the system voice,
  // and the shortest idle time (15 s).
  void prepare_settings() {
    {
      auto first = start(false);
      EXPECT_EQ(call({{"service.stop"}}), std::vector<std::string>{R"(ok {"state":"stopping"})"});
      ASSERT_EQ(first->wait(20s), 0) << first->err();
    }
    const std::string file = data() + "/config.toml";
    std::string config = read_file(file);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\nidle_seconds = 120\n", "\nidle_seconds = 15\n"},
                                   {"\nprovider = \"minimax\"\n", "\nprovider = \"system\"\n"}}) {
      const auto at = config.find(from);
      ASSERT_NE(at, std::string::npos) << from << config;
      config.replace(at, from.size(), to);
    }
    vurn::testing::write_file(file, config);
  }

  std::string speak(const std::string& text, const std::string& key) {
    const auto answers =
        call({{"submit_speech", json::to_text(json::Value(json::Object{{"text", json::Value(text)}})), key}});
    if (answers.size() != 1 || !answers[0].starts_with("ok ")) return "refused: " + (answers.empty() ? "" : answers[0]);
    auto answer = json::parse(answers[0].substr(3));
    const json::Value* job = answer ? answer->find("value") : nullptr;
    const json::Value* id = job != nullptr ? job->find("id") : nullptr;
    return id != nullptr && id->is_string() ? id->as_string() : "no id: " + answers[0];
  }
  // The job's status and wait reason, as "status|reason".
  std::string job_state(const std::string& id) const {
    auto db = storage::sqlite::Connection::open(std::filesystem::path(data()) / "vurn.sqlite");
    if (!db) return "unreadable";
    auto row = db->query_row<std::string>(
        "SELECT json_extract(data,'$.status') || '|' || coalesce(json_extract(data,'$.wait_reason'),'') FROM jobs "
        "WHERE id=?1",
        id);
    return row ? *row : "missing";
  }
  bool spoken(const std::string& id) const { return job_state(id).starts_with("completed|"); }

  // The status's reason about the session; "-" for none.
  std::string session_reason() {
    const auto answers = call({{"service.status"}});
    if (answers.size() != 1 || !answers[0].starts_with("ok ")) return std::string("no status");
    auto report = json::parse(answers[0].substr(3));
    const json::Value* reasons = report ? report->find("reasons") : nullptr;
    const json::Value* session = reasons != nullptr && reasons->is_object() ? reasons->find("session") : nullptr;
    if (session == nullptr) return std::string("-");
    return session->is_string() ? session->as_string() : json::to_text(*session);
  }

  // The service beside a prompt stand-in: present (the stand-in's idle
  // time stays below 15 s for a while), its idle watch placed; null when
  // it was not.
  std::unique_ptr<ChildProcess> start_present() {
    extra_env_ = desktop_variables();
    prepare_settings();
    start_monitor(0);
    auto service = start(true);
    if (eventually([&] { return calls("AddIdleWatch") >= 1; }, 30s)) return service;
    ADD_FAILURE() << "no idle watch placed\n" << log();
    return nullptr;
  }

  void stop(std::unique_ptr<ChildProcess>& service) {
    EXPECT_EQ(call({{"service.stop"}}), std::vector<std::string>{R"(ok {"state":"stopping"})"});
    EXPECT_EQ(service->wait(20s), 0) << service->err();
  }

  static TestEnvironment* env_;
  std::unique_ptr<ChildProcess> monitor_;
  std::string calls_;
};

TestEnvironment* IdleReaderTest::env_ = nullptr;

// A monitor that takes 10 s a call: status answers at once each time, and a
// text is spoken where presence allows (no reader ever answered: present
// while unlocked).
TEST_F(IdleReaderTest, AMonitorThatStallsHoldsUpNoRequest) {
  start_monitor(10);
  extra_env_ = desktop_variables();
  prepare_settings();
  auto service = start(true);
  ASSERT_TRUE(eventually([&] { return calls("GetIdletime") >= 1; }, 30s)) << log();
  for (int round = 0; round < 5; ++round) {
    const auto before = std::chrono::steady_clock::now();
    const auto answers = call({{"service.status"}});
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].starts_with("ok ")) << answers[0];
    EXPECT_LT(took, 500ms) << "round " << round;
  }
  const std::string text = speak("慢的空闲监视器", "slow");
  EXPECT_TRUE(eventually([&] { return spoken(text); }, 60s)) << job_state(text) << "\n" << log();
  stop(service);
}

// A placed watch tells of the next change: nothing asks the monitor while
// it waits, and a forged WatchFired from another connection starts no
// reading. Locked: nothing but logind can change the outcome, and the
// monitor is not asked; unlocked, the held text is spoken.
TEST_F(IdleReaderTest, APlacedWatchALockedSessionAndAForgedWatchAskTheMonitorNothing) {
  auto service = start_present();
  ASSERT_TRUE(service);
  // Once its id has come back: forged signals of every watch id the
  // stand-in gave (which never fires one itself); then longer than the
  // worker's recheck (10 s).
  std::this_thread::sleep_for(1s);
  const std::size_t after = calls("GetIdletime");
  for (int id = 1; id <= 5; ++id) {
    const std::string forge = "gdbus emit --session --object-path /org/gnome/Mutter/IdleMonitor/Core --signal "
                              "org.gnome.Mutter.IdleMonitor.WatchFired " + std::to_string(id) + " >/dev/null";
    ASSERT_EQ(std::system(forge.c_str()), 0);
  }
  std::this_thread::sleep_for(12s);
  EXPECT_EQ(calls("GetIdletime"), after);

  lock_hint(true);
  const std::string held = speak("锁屏时", "locked");
  ASSERT_TRUE(eventually([&] { return job_state(held) == std::string("queued|") + kLocked; }, 30s)) << job_state(held);
  const std::size_t locked = calls("GetIdletime");
  // A locked session left for a while: the window is what is measured.
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(calls("GetIdletime"), locked);
  lock_hint(false);
  EXPECT_TRUE(eventually([&] { return spoken(held); }, 60s)) << job_state(held) << "\n" << log();
  stop(service);
}

// The stand-in accepts watches and never fires one, as a compositor that
// dropped them: with no input the user is seen away within idle_seconds and
// a minute (the service's own arming of the user-active watch tells, as a
// snapshot would ask the monitor itself), and a text posted then waits.
TEST_F(IdleReaderTest, AWatchThatNeverFiresStillLetsTheUserGoAway) {
  auto service = start_present();
  ASSERT_TRUE(service);
  ASSERT_TRUE(eventually([&] { return calls("AddUserActiveWatch") >= 1; }, 90s)) << log();
  const std::string waiting = speak("没人在", "never-fired");
  EXPECT_TRUE(eventually([&] { return job_state(waiting) == std::string("queued|") + kAway; }, 30s))
      << job_state(waiting) << "\n" << log();
  EXPECT_FALSE(spoken(waiting));
  stop(service);
}

// Started outside any session (no XDG_SESSION_ID) while the user has no
// display session: the status names the cause among its reasons until the
// user's session is there again.
TEST_F(IdleReaderTest, NoSessionOfTheUserIsAReasonOfTheStatus) {
  extra_env_.clear();
  for (const std::string& v : desktop_variables()) {
    if (!v.starts_with("XDG_SESSION_ID=")) extra_env_.push_back(v);
  }
  prepare_settings();
  set_display_session("");
  auto service = start(true);
  EXPECT_TRUE(eventually([&] { return session_reason() == "No login session of this user was found"; }, 30s))
      << session_reason();
  set_display_session("c1");
  EXPECT_TRUE(eventually([&] { return session_reason() == "-"; }, 30s)) << session_reason();
  stop(service);
}

// Started in a session as XDG_SESSION_ID names it, which is another user's
// or one logind does not know: no session of the user is followed, which is
// no lock. A text waits for the session, as the status names the cause.
TEST_F(IdleReaderTest, XdgSessionIdOfAnotherUserOrNoneIsNoSessionNotALock) {
  const std::string add = "gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1 -m "
                          "org.freedesktop.DBus.Mock.AddSession c2 seat0 " +
                          std::to_string(::getuid() + 1) + " vurn-other true >/dev/null";
  ASSERT_EQ(std::system(add.c_str()), 0);
  prepare_settings();
  for (const std::string id : {"c2", "c404"}) {
    SCOPED_TRACE(id);
    extra_env_.clear();
    for (const std::string& v : desktop_variables()) {
      if (!v.starts_with("XDG_SESSION_ID=")) extra_env_.push_back(v);
    }
    extra_env_.push_back("XDG_SESSION_ID=" + id);
    auto service = start(true);
    const std::string text = speak("没有会话", "no-session-" + id);
    EXPECT_TRUE(eventually([&] { return job_state(text) == std::string("queued|") + kNoSession; }, 30s))
        << job_state(text) << "\n" << log();
    EXPECT_EQ(session_reason(), "No login session of this user was found");
    stop(service);
  }
}

// The X server ends after the monitor came back: the broken connection is
// given up once; the worker does not spin on it.
TEST_F(IdleReaderTest, TheXServerGoneAfterTheMonitorCameBackMakesNoSpin) {
  const std::string before_display = variable("DISPLAY");
  auto display = vurn::testing::serve_own_display();
  ASSERT_TRUE(display) << "Xvfb missing";
  const std::string name = std::getenv("DISPLAY");
  if (before_display.empty()) {
    ::unsetenv("DISPLAY");
  } else {
    ::putenv(const_cast<char*>(before_display.c_str()));
  }
  start_monitor(0);
  extra_env_ = desktop_variables(name);
  prepare_settings();
  auto service = start(true);
  ASSERT_TRUE(eventually([&] { return calls("GetIdletime") >= 1; }, 30s)) << log();
  // The monitor goes (the X server is read), comes back (it is read again).
  stop_monitor();
  // A tick or two on the X server alone.
  std::this_thread::sleep_for(3s);
  start_monitor(0);
  ASSERT_TRUE(eventually([&] { return calls("GetIdletime") >= 1; }, 30s)) << log();
  const std::size_t calls_before = calls("GetIdletime");
  display->signal(SIGKILL);
  ASSERT_TRUE(display->wait());
  // While the monitor's watch is awaited nothing reads the X connection: its
  // break is met when the worker waits on the alarm again, after its recheck
  // (at most 10 s away). Measured over 15 s: a spin asks a thousand times a
  // second.
  std::this_thread::sleep_for(15s);
  EXPECT_LE(calls("GetIdletime") - calls_before, 3u);
  EXPECT_TRUE(service->running()) << service->err();
  stop(service);
}

// Whether an X server listens at `display` (":N"), learnt without
// connecting: a client's coming and going is activity to some servers.
bool listening(const std::string& display) {
  return read_file("/proc/net/unix").find("@/tmp/.X11-unix/X" + display.substr(1) + "\n") != std::string::npos;
}

class KilledCompositorTest : public IdleReaderTest {
 protected:
  void SetUp() override {
    IdleReaderTest::SetUp();
    if (IsSkipped()) return;
    ::setenv("TEST_ENV_SESSION_BUS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
    compositor_ = std::make_unique<TestEnvironment>("wayland");
    if (!compositor_->ready()) GTEST_SKIP() << "mutter or Xwayland missing";
  }
  void TearDown() override {
    compositor_.reset();
    ::unsetenv("TEST_ENV_SESSION_BUS");
    IdleReaderTest::TearDown();
  }

  static bool input(const TestEnvironment& env) {
    const std::string command =
        std::string("bash ") + VURN_SOURCE_DIR + "/scripts/test-env.sh input " + env.runtime_dir() + " key";
    return std::system(command.c_str()) == 0;
  }

  // The service started with `variables` and the user away from the
  // compositor, a text waiting; then the compositor killed (its idle monitor
  // and Xwayland with it): the text waits on as the last decision. Returns
  // the text.
  std::string away_then_killed(const std::vector<std::string>& variables) {
    extra_env_ = variables;
    prepare_settings();
    service_ = start(true);
    EXPECT_TRUE(input(*compositor_));
    // Away: no input for longer than idle_seconds.
    EXPECT_TRUE(eventually([] {
      const std::string out = TestEnvironment::output_of(
          "gdbus call --session -d org.gnome.Mutter.IdleMonitor -o /org/gnome/Mutter/IdleMonitor/Core -m "
          "org.gnome.Mutter.IdleMonitor.GetIdletime");
      const auto at = out.find("uint64 ");
      return at != std::string::npos && std::stoull(out.substr(at + 7)) >= 16000;
    }, 40s));
    const std::string waiting = speak("等你回来", "away");
    EXPECT_TRUE(eventually([&] { return job_state(waiting) == std::string("queued|") + kAway; }, 60s))
        << job_state(waiting) << "\n" << log();
    const std::string pid = read_file(compositor_->runtime_dir() + "/mutter.pid");
    EXPECT_EQ(std::system(("kill -KILL " + pid).c_str()), 0);
    EXPECT_TRUE(eventually([&] { return job_state(waiting) == std::string("queued|") + kStalled; }, 30s))
        << job_state(waiting);
    return waiting;
  }

  // A new compositor on the same session bus; no input through it yet.
  std::unique_ptr<TestEnvironment> next_compositor() {
    compositor_.reset();
    auto next = std::make_unique<TestEnvironment>("wayland");
    EXPECT_TRUE(next->ready());
    return next;
  }

  std::unique_ptr<TestEnvironment> compositor_;
  std::unique_ptr<ChildProcess> service_;
};

// A new compositor's first idle time counts from its own start: 10 s
// without input the text still waits; input through it speaks it.
TEST_F(KilledCompositorTest, ANewCompositorIsNoReturnUntilInput) {
  const std::string waiting = away_then_killed(desktop_variables());
  // Long enough for the reader's loss to have been acted on many times.
  std::this_thread::sleep_for(15s);
  EXPECT_FALSE(spoken(waiting)) << job_state(waiting);

  auto next = next_compositor();
  std::this_thread::sleep_for(10s);
  EXPECT_FALSE(spoken(waiting)) << job_state(waiting) << "\n" << log();
  ASSERT_TRUE(input(*next));
  EXPECT_TRUE(eventually([&] { return spoken(waiting); }, 60s)) << job_state(waiting) << "\n" << log();
  stop(service_);
}

// Another X server takes the dead Xwayland's display number, which the
// service reads as its DISPLAY: 10 s without input the text still waits;
// input through a new compositor speaks it.
TEST_F(KilledCompositorTest, AnXServerAtTheDeadXwaylandsNumberIsNoReturn) {
  const std::string display = std::getenv("DISPLAY");
  std::vector<std::string> variables = desktop_variables(display);
  variables.push_back(variable("XAUTHORITY"));
  const std::string waiting = away_then_killed(variables);
  ASSERT_TRUE(eventually([&] { return !listening(display); }, 30s));
  vurn::testing::HeldDisplay held(display);
  auto other = held.serve();
  ASSERT_TRUE(eventually([&] { return listening(display) || !other->running(); }, 30s));
  ASSERT_TRUE(other->running()) << other->err();
  std::this_thread::sleep_for(10s);
  EXPECT_FALSE(spoken(waiting)) << job_state(waiting) << "\n" << log();

  auto next = next_compositor();
  ASSERT_TRUE(input(*next));
  EXPECT_TRUE(eventually([&] { return spoken(waiting); }, 60s)) << job_state(waiting) << "\n" << log();
  stop(service_);
  other->signal(SIGKILL);
  other->wait();
}

}  // namespace
}  // namespace vurn::service

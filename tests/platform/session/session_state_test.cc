#include "platform/native/native_json.h"
#include "platform/native/session.h"
#include "platform/session/input_idle.h"
#include "platform/session/session_observer.h"
#include "platform/system_state.h"
#include "platform/ui_language.h"

#include "domain/json/text_writer.h"
#include "support/camera_session.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vurn::platform {
namespace {

using testing::TestEnvironment;

// Waits up to 5 s for `condition`.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A display no X server serves. The tests' servers take the lowest free
// number, and those run beside this one take any low one; a number near the
// top with neither lock nor socket is nobody's.
std::string unserved_display() {
  for (int n = 65000; n > 60000; --n) {
    const std::string number = std::to_string(n);
    std::error_code ignored;
    if (!std::filesystem::exists("/tmp/.X" + number + "-lock", ignored) &&
        !std::filesystem::exists("/tmp/.X11-unix/X" + number, ignored)) {
      return ":" + number;
    }
  }
  return ":65001";
}

void logind(const std::string& object, const std::string& method_and_args) {
  const std::string command = "gdbus call --system -d org.freedesktop.login1 -o " + object + " -m " +
                              method_and_args + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

const std::string kSession = "/org/freedesktop/login1/session/c1";
const std::string kManager = "/org/freedesktop/login1";

TEST(SessionObserverTest, FollowsLockSleepAndActivity) {
  TestEnvironment env("bus x");
  ASSERT_TRUE(env.ready()) << "dbus-daemon, python3-dbusmock or Xvfb missing";
  SessionObserver observer;
  std::atomic<int> suspends{0};
  std::atomic<int> resumes{0};
  std::atomic<int> shutdowns{0};
  observer.set_suspend_callback([&] { ++suspends; });
  observer.set_resume_callback([&] { ++resumes; });
  observer.set_shutdown_callback([&] { ++shutdowns; });
  EXPECT_TRUE(observer.session_unavailable());  // not started: unavailable
  observer.start();
  ASSERT_TRUE(observer.wait_started(5000));
  ASSERT_TRUE(observer.active());
  EXPECT_FALSE(observer.session_unavailable());

  logind(kSession, "org.freedesktop.login1.Session.SetLockedHint true");
  EXPECT_TRUE(eventually([&] { return observer.locked(); }));
  EXPECT_TRUE(observer.session_unavailable());
  EXPECT_TRUE(eventually([&] { return suspends.load() == 1; }));
  logind(kSession, "org.freedesktop.login1.Session.SetLockedHint false");
  EXPECT_TRUE(eventually([&] { return !observer.locked(); }));
  EXPECT_TRUE(eventually([&] { return resumes.load() == 1; }));
  EXPECT_FALSE(observer.session_unavailable());

  logind(kManager, "org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForSleep b '[<true>]'");
  EXPECT_TRUE(eventually([&] { return observer.suspending(); }));
  EXPECT_TRUE(observer.session_unavailable());
  EXPECT_TRUE(eventually([&] { return suspends.load() == 2; }));
  logind(kManager, "org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForSleep b '[<false>]'");
  EXPECT_TRUE(eventually([&] { return !observer.suspending(); }));
  EXPECT_TRUE(eventually([&] { return resumes.load() == 2; }));

  logind(kSession, "org.freedesktop.login1.Session.Lock");
  EXPECT_TRUE(eventually([&] { return observer.locked(); }));
  logind(kSession, "org.freedesktop.login1.Session.Unlock");
  EXPECT_TRUE(eventually([&] { return !observer.locked(); }));

  logind(kSession, "org.freedesktop.DBus.Mock.UpdateProperties org.freedesktop.login1.Session \"{'Active': <false>}\"");
  EXPECT_TRUE(eventually([&] { return !observer.session_active(); }));
  EXPECT_TRUE(observer.session_unavailable());
  logind(kSession, "org.freedesktop.DBus.Mock.UpdateProperties org.freedesktop.login1.Session \"{'Active': <true>}\"");
  EXPECT_TRUE(eventually([&] { return observer.session_active(); }));

  logind(kManager, "org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForShutdown b '[<true>]'");
  EXPECT_TRUE(eventually([&] { return shutdowns.load() == 1; }));
  EXPECT_EQ(resumes.load(), 3);  // a session that becomes active again is no resume
}

// A session logind does not know is none of the user's: followed as no
// session (which the readings tell from a lock); without a bus the observer
// stays inactive.
TEST(SessionObserverTest, FollowsNoSessionWithoutOneAndStaysInactiveWithoutABus) {
  TestEnvironment env("bus");
  ASSERT_TRUE(env.ready());
  ::setenv("XDG_SESSION_ID", "no-such-session", 1);
  SessionObserver no_session;
  no_session.start();
  ASSERT_TRUE(no_session.wait_started(5000));
  EXPECT_TRUE(no_session.active());
  EXPECT_FALSE(no_session.session_followed());
  EXPECT_TRUE(no_session.session_unavailable());

  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/socket", 1);
  SessionObserver no_bus;
  no_bus.start();
  ASSERT_TRUE(no_bus.wait_started(5000));
  EXPECT_FALSE(no_bus.active());
  EXPECT_TRUE(no_bus.session_unavailable());
}

// What a process reads before its observer runs and before anything asked
// for the camera: the session cannot be read (locked, with an error), the
// camera's permission is unknown and no preview runs. Read in a process of
// its own, where no other test started them; the exit code says whether each
// held, and stderr what was read.
TEST(SystemStateTest, BeforeTheObserverRunsTheSessionReadsAsLockedWithAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto before = read_system_state();
        const bool held = domain::json::to_text(*before.find("locked")) == "true" && before.find("error") != nullptr &&
                          domain::json::to_text(*before.find("idle_seconds")) == "0.0" &&
                          before.find("camera_permission")->as_string() == "unknown" &&
                          domain::json::to_text(*before.find("camera_preview_active")) == "false";
        std::fprintf(stderr, "%s\n", domain::json::to_text(before).c_str());
        std::_Exit(held ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The process's own observer: the native entries and the service's reading.
TEST(SystemStateTest, ReadsTheSessionAndTheIdleTime) {
  ASSERT_TRUE(testing::camera_session_ready()) << "dbus-daemon or python3-dbusmock missing";
  TestEnvironment env("x");
  ASSERT_TRUE(env.ready()) << "Xvfb missing";
  ASSERT_TRUE(native::session_observer().active());
  ASSERT_EQ(std::system("xdotool mousemove 7 7"), 0);
  // The state gives the last reading of the idle time, which the presence
  // worker asks for in the service; here the test asks.
  ASSERT_TRUE(read_input_idle_now().idle_ms);
  domain::json::Value state;
  EXPECT_TRUE(eventually([&state] {
    state = read_system_state();
    return domain::json::to_text(*state.find("locked")) == "false";
  }));
  EXPECT_EQ(state.find("error"), nullptr);
  EXPECT_EQ(domain::json::to_text(*state.find("locked")), "false");
  EXPECT_LT(state.find("idle_seconds")->as_float(), 5.0);
  EXPECT_EQ(domain::json::to_text(*state.find("input_tap_active")), "true");
  EXPECT_EQ(domain::json::to_text(*state.find("session_observer_active")), "true");
  EXPECT_EQ(state.find("microphone_status")->as_string(), "unsupported");
  EXPECT_EQ(state.find("camera_busy_status")->as_string(), "unsupported");

  // The native text keeps its key order.
  auto text = native::parse_native_json(vurn_win_system_state());
  ASSERT_TRUE(text.has_value());
  char* raw = vurn_win_system_state();
  const std::string native_text(raw);
  vurn_win_free(raw);
  EXPECT_TRUE(native_text.starts_with("{\"locked\":false,\"idle_seconds\":")) << native_text;
  EXPECT_NE(native_text.find("\"microphone_busy\":false,\"microphone_status\":\"unsupported\",\"microphone_detail\":"),
            std::string::npos);

  logind(kSession, "org.freedesktop.login1.Session.SetLockedHint true");
  EXPECT_TRUE(eventually([] { return vurn_win_session_unavailable(); }));
  EXPECT_EQ(domain::json::to_text(*read_system_state().find("locked")), "true");
  logind(kSession, "org.freedesktop.login1.Session.SetLockedHint false");
  EXPECT_TRUE(eventually([] { return !vurn_win_session_unavailable(); }));

  EXPECT_EQ(state.find("idle_status")->as_string(), "available");

  // An idle time that cannot be read is no lock; the reading says why, and
  // the lock is still the session's.
  const std::string display = std::getenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  struct Case {
    const char* display;  // null: unset
    const char* wayland;
    const char* status;
  };
  const std::string unserved = unserved_display();
  for (const Case& c : {Case{nullptr, nullptr, "no_display"}, Case{unserved.c_str(), nullptr, "unsupported"},
                        Case{nullptr, "no-such-compositor", "unsupported"}}) {
    SCOPED_TRACE(c.status);
    c.display ? ::setenv("DISPLAY", c.display, 1) : ::unsetenv("DISPLAY");
    c.wayland ? ::setenv("WAYLAND_DISPLAY", c.wayland, 1) : ::unsetenv("WAYLAND_DISPLAY");
    (void)read_input_idle_now();
    auto blind = read_system_state();
    EXPECT_EQ(domain::json::to_text(*blind.find("locked")), "false");
    EXPECT_EQ(domain::json::to_text(*blind.find("input_tap_active")), "false");
    EXPECT_EQ(domain::json::to_text(*blind.find("idle_seconds")), "0.0");
    EXPECT_EQ(blind.find("idle_status")->as_string(), c.status);
    logind(kSession, "org.freedesktop.login1.Session.SetLockedHint true");
    EXPECT_TRUE(eventually([] { return state_locked(read_system_state()); }));
    logind(kSession, "org.freedesktop.login1.Session.SetLockedHint false");
    EXPECT_TRUE(eventually([] { return !state_locked(read_system_state()); }));
  }
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("DISPLAY", display.c_str(), 1);
}

// Sets the user's display session on the logind mock (a User's Display).
void set_display_session(const std::string& id) {
  const std::string value =
      id.empty() ? "('', objectpath '/')" : "('" + id + "', objectpath '/org/freedesktop/login1/session/" + id + "')";
  logind("/org/freedesktop/login1/user/" + std::to_string(::getuid()),
         "org.freedesktop.DBus.Properties.Set org.freedesktop.login1.User Display \"<" + value + ">\"");
}

// Started outside the session (no session of its pid, no XDG_SESSION_ID):
// the user's display session, followed as it changes; never another user's.
TEST(SessionObserverTest, FollowsTheUsersDisplaySessionFromOutsideIt) {
  TestEnvironment env("bus");
  ASSERT_TRUE(env.ready());
  ::unsetenv("XDG_SESSION_ID");
  const std::string uid = std::to_string(::getuid());
  logind(kManager, "org.freedesktop.DBus.Mock.AddSession c2 seat0 " + uid + " me true");
  logind(kManager, "org.freedesktop.DBus.Mock.AddSession c3 seat0 " + std::to_string(::getuid() + 1) +
                       " someone-else true");
  SessionObserver observer;
  std::atomic<int> suspends{0};
  observer.set_suspend_callback([&] { ++suspends; });
  observer.start();
  ASSERT_TRUE(observer.wait_started(5000));
  ASSERT_TRUE(observer.active());
  EXPECT_FALSE(observer.session_unavailable());
  logind(kSession, "org.freedesktop.login1.Session.SetLockedHint true");
  EXPECT_TRUE(eventually([&] { return observer.locked(); }));
  logind(kSession, "org.freedesktop.login1.Session.SetLockedHint false");
  EXPECT_TRUE(eventually([&] { return !observer.locked(); }));

  // Another session of the user's becomes the display session: its lock counts,
  // the old one's no more.
  set_display_session("c2");
  logind("/org/freedesktop/login1/session/c2", "org.freedesktop.login1.Session.SetLockedHint true");
  EXPECT_TRUE(eventually([&] { return observer.locked(); }));
  logind("/org/freedesktop/login1/session/c2", "org.freedesktop.login1.Session.SetLockedHint false");
  EXPECT_TRUE(eventually([&] { return !observer.session_unavailable(); }));
  logind(kSession, "org.freedesktop.login1.Session.Lock");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(observer.session_unavailable());
  logind(kSession, "org.freedesktop.login1.Session.Unlock");

  // Another user's session, or none, is not the user's.
  const int before = suspends.load();
  set_display_session("c3");
  EXPECT_TRUE(eventually([&] { return observer.session_unavailable(); }));
  EXPECT_TRUE(eventually([&] { return suspends.load() == before + 1; }));
  set_display_session("c2");
  EXPECT_TRUE(eventually([&] { return !observer.session_unavailable(); }));
  set_display_session("");
  EXPECT_TRUE(eventually([&] { return observer.session_unavailable(); }));
  set_display_session("c1");
  EXPECT_TRUE(eventually([&] { return !observer.session_unavailable(); }));
  EXPECT_TRUE(observer.active());
}

// The display session found from outside is another user's: not taken.
TEST(SessionObserverTest, TakesNoDisplaySessionOfAnotherUser) {
  TestEnvironment env("bus");
  ASSERT_TRUE(env.ready());
  ::unsetenv("XDG_SESSION_ID");
  logind(kManager, "org.freedesktop.DBus.Mock.AddSession c3 seat0 " + std::to_string(::getuid() + 1) +
                       " someone-else true");
  set_display_session("c3");
  SessionObserver observer;
  observer.start();
  ASSERT_TRUE(observer.wait_started(5000));
  EXPECT_TRUE(observer.session_unavailable());
}

// Moves the pointer and waits until the server took it as input (it may
// take the fake input a little later on a busy machine).
bool touch(int x, std::uint64_t below_ms) {
  const std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(x);
  if (std::system(command.c_str()) != 0) return false;
  return eventually([below_ms] {
    auto idle = input_idle_ms();
    return idle && *idle < below_ms;
  });
}

TEST(InputIdleTest, CountsFromTheLastInput) {
  TestEnvironment env("x");
  ASSERT_TRUE(env.ready());
  EXPECT_TRUE(touch(3, 1000));
  EXPECT_TRUE(eventually([] {
    auto idle = input_idle_ms();
    return idle && *idle >= 1000;
  }));
  ::setenv("DISPLAY", unserved_display().c_str(), 1);
  EXPECT_EQ(input_idle_ms(), std::nullopt);
  ::unsetenv("DISPLAY");
  EXPECT_EQ(input_idle_ms(), std::nullopt);
}

// The X server goes away: the reading says none, the process goes on, and
// the next server is read.
TEST(InputIdleTest, ALostDisplayReadsAsNoneUntilTheNextServer) {
  {
    TestEnvironment env("x");
    ASSERT_TRUE(env.ready());
    ASSERT_TRUE(input_idle_ms());
    const std::string xvfb = testing::read_file(env.runtime_dir() + "/xvfb.pid");
    ASSERT_EQ(::kill(std::stoi(xvfb), SIGKILL), 0);
    EXPECT_TRUE(eventually([] { return !input_idle_ms(); }));
    EXPECT_TRUE(idle_alarm_fired());
  }
  TestEnvironment next("x");
  ASSERT_TRUE(next.ready());
  EXPECT_TRUE(input_idle_ms());
}

// Whether the idle alarm's descriptor turns readable (or an event is already
// queued) within `ms`.
bool alarm_within(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (idle_alarm_fired()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return idle_alarm_fired();
}

TEST(InputIdleTest, TheAlarmFiresAtTheThresholdAndOnReturn) {
  TestEnvironment env("x");
  ASSERT_TRUE(env.ready());
  ASSERT_TRUE(touch(4, 500));
  (void)idle_alarm_fired();
  EXPECT_GE(idle_alarm_descriptor(), 0);

  // Present: nothing until the idle time reaches the threshold. The server's
  // own idle time, read as soon as the alarm is seen, tells an early alarm.
  ASSERT_TRUE(arm_idle_alarm(1500, *input_idle_ms()));
  ASSERT_TRUE(alarm_within(30000)) << "the alarm did not fire";
  EXPECT_GE(*input_idle_ms(), 1500U);
  EXPECT_FALSE(alarm_within(300));  // fired once, not again

  // Away: input brings the idle time back below the threshold.
  ASSERT_TRUE(arm_idle_alarm(1500, *input_idle_ms()));
  EXPECT_FALSE(alarm_within(500));
  ASSERT_EQ(std::system("xdotool mousemove 8 8"), 0);
  ASSERT_TRUE(alarm_within(3000));
  EXPECT_LT(*input_idle_ms(), 1500U);

  // Armed for a crossing that already happened: it fires without a further
  // crossing (a missed one would never come).
  ASSERT_TRUE(eventually([] {
    auto idle = input_idle_ms();
    return idle && *idle >= 400;
  }));
  ASSERT_TRUE(arm_idle_alarm(200, 100));
  EXPECT_TRUE(alarm_within(30000));

  const std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", unserved_display().c_str(), 1);
  EXPECT_FALSE(arm_idle_alarm(1500, 0));
  ::setenv("DISPLAY", display.c_str(), 1);
}

// Input inside the compositor of `env`'s wayland part, once taken.
void wayland_key(const TestEnvironment& env) {
  const std::string command =
      std::string("bash ") + VURN_SOURCE_DIR + "/scripts/test-env.sh input " + env.runtime_dir() + " key";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// GNOME on Wayland: Xwayland has no screen-saver extension; the idle time is
// the compositor's, and its watches are the alarm, which pokes the waiter.
TEST(InputIdleTest, ReadsGnomesIdleMonitorAndItsWatches) {
  TestEnvironment env("session-bus wayland");
  ASSERT_TRUE(env.ready()) << "mutter or xwayland missing";
  // Shared with the callback: the reader thread may still be running a copy
  // of it after it was replaced, or the body left early.
  auto pokes = std::make_shared<std::atomic<int>>(0);
  set_idle_alarm_queued_callback([pokes] { ++*pokes; });
  wayland_key(env);
  auto reading = read_input_idle_now();
  ASSERT_TRUE(reading.idle_ms) << reading.status;
  EXPECT_LT(*reading.idle_ms, 1000U);
  EXPECT_STREQ(reading.status, "available");
  ASSERT_TRUE(eventually([] {
    auto idle = input_idle_ms();
    return idle && *idle >= 300;
  }));
  (void)idle_alarm_fired();

  // Present: the watch fires when the idle time reaches the threshold.
  ASSERT_TRUE(arm_idle_alarm(1500, *input_idle_ms()));
  EXPECT_TRUE(idle_alarm_signalled());
  EXPECT_EQ(idle_alarm_descriptor(), -1);
  ASSERT_TRUE(alarm_within(30000)) << "the idle watch did not fire";
  EXPECT_GE(*input_idle_ms(), 1500U);
  EXPECT_GE(pokes->load(), 1);
  EXPECT_FALSE(alarm_within(300));

  // Away: the next input fires it.
  ASSERT_TRUE(arm_idle_alarm(1500, *input_idle_ms()));
  EXPECT_FALSE(alarm_within(500));
  const int before = pokes->load();
  wayland_key(env);
  ASSERT_TRUE(alarm_within(3000)) << "the user-active watch did not fire";
  EXPECT_LT(*input_idle_ms(), 1500U);
  EXPECT_GT(pokes->load(), before);

  // Armed for a crossing that already happened: it fires at once.
  ASSERT_TRUE(eventually([] {
    auto idle = input_idle_ms();
    return idle && *idle >= 400;
  }));
  ASSERT_TRUE(arm_idle_alarm(200, 100));
  EXPECT_TRUE(alarm_within(30000));
  set_idle_alarm_queued_callback(nullptr);
}

// A compositor that comes only after the first readings is taken up.
TEST(InputIdleTest, TakesUpAnIdleMonitorThatAnswersLater) {
  TestEnvironment bus("session-bus");
  ASSERT_TRUE(bus.ready());
  ::unsetenv("DISPLAY");
  ::setenv("WAYLAND_DISPLAY", "vurn-wayland", 1);
  auto before = read_input_idle_now();
  EXPECT_FALSE(before.idle_ms);
  EXPECT_STREQ(before.status, "unsupported");
  EXPECT_FALSE(arm_idle_alarm(1500, 0));
  // The compositor starts on the same session bus.
  ::setenv("TEST_ENV_SESSION_BUS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
  TestEnvironment compositor("wayland");
  ::unsetenv("TEST_ENV_SESSION_BUS");
  ASSERT_TRUE(compositor.ready());
  EXPECT_TRUE(eventually([] { return read_input_idle_now().idle_ms.has_value(); }));
  EXPECT_TRUE(arm_idle_alarm(60000, 0));
  EXPECT_TRUE(idle_alarm_signalled());
}

TEST(UiLanguageTest, FirstSetVariableDecides) {
  struct Case {
    std::string language, lc_all, lc_messages, lang;
    bool chinese;
  };
  const std::vector<Case> cases = {
      {"zh_CN:en", "", "", "", true},  {"en:zh_CN", "", "", "zh_CN.UTF-8", false},
      {"", "zh_TW.UTF-8", "", "", true}, {"", "", "C", "zh_CN.UTF-8", false},
      {"", "", "", "zh_CN.UTF-8", true}, {"", "", "", "", false},
      {":zh", "", "", "zh", true},      {"ZH_CN", "", "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui_language_is_chinese(c.language, c.lc_all, c.lc_messages, c.lang), c.chinese) << c.language << c.lang;
  }
}

}  // namespace
}  // namespace vurn::platform

// The X server of the running service goes away (a log-out, a dropped X
// session): the service goes on serving without it, and a stop signal right
// after still stops it in order. Its display connections are all open when
// the display ends: the shortcut grabs, the idle reader's and the caption's.
// scripts/display-loss.sh runs more rounds against a release build.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/held_display.h"
#include "support/running_service.h"
#include "support/sound_server.h"

namespace vurn::service {
namespace {

namespace json = domain::json;
using vurn::testing::ChildProcess;
using vurn::testing::eventually;
using vurn::testing::read_file;
using vurn::testing::TestEnvironment;

class DisplayLossTest : public vurn::testing::RunningServiceTest {
 protected:
  // The shortcuts as service.status tells them: their state, the reason
  // given for it ("-": none) and the host's ready flag.
  std::string shortcuts_status() {
    const auto answers = call({{"service.status"}});
    if (answers.size() != 1 || !answers[0].starts_with("ok ")) return "no status";
    auto report = json::parse(answers[0].substr(3));
    if (!report) return "unreadable";
    const auto at = [&](std::initializer_list<std::string_view> path) -> std::string {
      const json::Value* value = &*report;
      for (std::string_view key : path) {
        value = value->is_object() ? value->find(key) : nullptr;
        if (value == nullptr) return "-";
      }
      return value->is_string() ? value->as_string() : json::to_text(*value);
    };
    return at({"capabilities", "shortcuts", "state"}) + " " + at({"reasons", "shortcuts"}) + " " +
           at({"host", "shortcuts_ready"});
  }

  // The exit status of another client's grab of Control+Alt+Shift+M, held
  // for a second: 124 when it got it, 1 when the combination is taken.
  static int held_by_another(const std::string& env) {
    const std::string command = env + " timeout 1 " + VURN_GRAB_KEY + " m control alt shift >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The session's bus with logind's mock, for the whole case: the caption
  // shows only in an active session.
  TestEnvironment bus_{"bus"};
};

TEST_F(DisplayLossTest, TheServiceOutlivesItsDisplayAndStillStopsInOrder) {
  ASSERT_TRUE(bus_.ready()) << "dbus-daemon or python3-dbusmock missing";
  struct Round {
    bool stop_after;      // a stop signal right after the display ended
    int stop_after_ms;
  };
  const Round rounds[] = {{false, 0}, {true, 0}, {true, 150}, {true, 300}};
  // A first start writes the settings; every text is then shown as a caption.
  {
    auto first = start(false);
    first->signal(SIGTERM);
    ASSERT_EQ(first->wait(std::chrono::seconds(20)), 0) << first->err();
  }
  const std::string config_file = data() + "/config.toml";
  std::string config = read_file(config_file);
  const std::string always = "\ncaption_mode = \"always\"\n";
  const auto at = config.find(always);
  ASSERT_NE(at, std::string::npos) << config;
  config.replace(at, always.size(), "\ncaption_mode = \"only\"\n");
  vurn::testing::write_file(config_file, config);
  for (const Round& round : rounds) {
    SCOPED_TRACE(::testing::Message() << "stop " << round.stop_after << " after " << round.stop_after_ms << " ms");
    auto display = vurn::testing::serve_own_display();
    ASSERT_TRUE(display) << "Xvfb missing";
    // GTK's and fontconfig's leaks at exit are not the service's.
    extra_env_ = {"ASAN_OPTIONS=detect_leaks=0"};
    for (const char* name : {"DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID", "DISPLAY"}) {
      extra_env_.push_back(std::string(name) + "=" + std::getenv(name));
    }
    const std::size_t logged = log().size();
    auto service = start(true);
    ASSERT_TRUE(service->running()) << service->err();
    // The caption takes a display connection of the popup thread.
    call({{"submit_speech", R"({"text":"显示器即将离开"})", "k-" + std::to_string(logged)}});
    ASSERT_TRUE(eventually([&] {
      return !TestEnvironment::output_of("xdotool search --onlyvisible --class VurnWinCaptionHudV1 2>/dev/null").empty();
    }, std::chrono::seconds(30))) << log().substr(logged);

    if (!round.stop_after) {
      EXPECT_TRUE(eventually([&] { return shortcuts_status() == "ready - true"; })) << shortcuts_status();
    }
    display->signal(SIGKILL);
    ASSERT_TRUE(display->wait());
    vurn::testing::HeldDisplay gone(std::getenv("DISPLAY"));
    std::unique_ptr<ChildProcess> next_display;
    if (round.stop_after) {
      std::this_thread::sleep_for(std::chrono::milliseconds(round.stop_after_ms));
    } else {
      EXPECT_TRUE(eventually(
          [&] { return log().find("GLOBAL_SHORTCUTS_DISPLAY_LOST", logged) != std::string::npos; },
          std::chrono::seconds(20)))
          << log().substr(logged);
      EXPECT_TRUE(service->running()) << service->err();
      // Still serving, and the shortcuts are said to be gone with the display.
      EXPECT_TRUE(eventually([&] { return shortcuts_status() == "unavailable Native shortcuts unavailable false"; }))
          << shortcuts_status();
      // A server on the same display: they are grabbed there again.
      next_display = gone.serve();
      EXPECT_TRUE(eventually(
          [&] { return log().find("GLOBAL_SHORTCUTS_DISPLAY_RETURNED; grabs=", logged) != std::string::npos; },
          std::chrono::seconds(30)))
          << log().substr(logged);
      EXPECT_TRUE(eventually([&] { return shortcuts_status() == "ready - true"; })) << shortcuts_status();
    }
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(std::chrono::seconds(20)), 0) << service->err();
    EXPECT_TRUE(log().ends_with("][INFO] SERVICE_STOP_COMPLETE\n")) << log().substr(logged);
    EXPECT_EQ(service->err().find("X connection"), std::string::npos) << service->err();
  }
}

// Started with a display whose server comes only later (a session whose X
// server is still starting): the shortcuts are unavailable, then taken up
// and ready once the server answers.
TEST_F(DisplayLossTest, ADisplayThatAnswersOnlyAfterTheStartGetsTheShortcuts) {
  ASSERT_TRUE(bus_.ready()) << "dbus-daemon or python3-dbusmock missing";
  vurn::testing::HeldDisplay later;
  extra_env_ = {"ASAN_OPTIONS=detect_leaks=0", "DISPLAY=" + later.display()};
  for (const char* name : {"DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID"}) {
    extra_env_.push_back(std::string(name) + "=" + std::getenv(name));
  }
  // The workers' start sets up the native shell.
  auto service = start(true);
  ASSERT_TRUE(service->running()) << service->err();
  EXPECT_TRUE(eventually([&] { return shortcuts_status() == "unavailable Native shortcuts unavailable false"; }))
      << shortcuts_status();
  auto server = later.serve();
  EXPECT_TRUE(eventually([&] { return shortcuts_status() == "ready - true"; }, std::chrono::seconds(30)))
      << shortcuts_status() << log();
  EXPECT_NE(log().find("GLOBAL_SHORTCUTS_DISPLAY_RETURNED; grabs=0 missing=0"), std::string::npos) << log();
  // The default combinations are held by the service: another client cannot
  // take one.
  EXPECT_EQ(held_by_another("DISPLAY=" + later.display()), 1);
  service->signal(SIGTERM);
  EXPECT_EQ(service->wait(std::chrono::seconds(20)), 0) << service->err();
  server->signal(SIGTERM);
  EXPECT_TRUE(server->wait());
}

// On a Wayland session the service takes no X grabs, and its status and
// the window's snapshot say why.
TEST_F(DisplayLossTest, OnAWaylandSessionTheShortcutsAreUnavailableWithTheReason) {
  ASSERT_TRUE(bus_.ready()) << "dbus-daemon or python3-dbusmock missing";
  TestEnvironment desktop("session-bus wayland");
  ASSERT_TRUE(desktop.ready()) << "mutter or Xwayland missing";
  extra_env_ = {"ASAN_OPTIONS=detect_leaks=0",
                "WAYLAND_DISPLAY=" + desktop.runtime_dir() + "/" + std::getenv("WAYLAND_DISPLAY")};
  for (const char* name : {"DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                           "XAUTHORITY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"}) {
    extra_env_.push_back(std::string(name) + "=" + std::getenv(name));
  }
  // The workers' start sets up the native shell.
  auto service = start(true);
  ASSERT_TRUE(service->running()) << service->err();
  EXPECT_TRUE(eventually([&] { return shortcuts_status() == "unavailable Native shortcuts unavailable false"; }))
      << shortcuts_status();
  const auto answers = call({{"get_snapshot"}});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].starts_with("ok ")) << answers[0];
  auto snapshot = json::parse(answers[0].substr(3));
  ASSERT_TRUE(snapshot);
  const json::Value* error = snapshot->find("shortcut_error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(json::to_text(*error),
            "\"Global shortcuts are unavailable on a Wayland session; bind the actions to vurn commands in the "
            "desktop's keyboard settings\"");
  // No combination is held on Xwayland.
  EXPECT_EQ(held_by_another(""), 124);
  service->signal(SIGTERM);
  EXPECT_EQ(service->wait(std::chrono::seconds(20)), 0) << service->err();
}

}  // namespace
}  // namespace vurn::service

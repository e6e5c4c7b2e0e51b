// The X server of the running service goes away (a log-out, a dropped X
// session): the service goes on serving without it, and a stop signal right
// after still stops it in order. Its display connections are all open when
// the display ends: the shortcut grabs, the idle reader's and the caption's.
// scripts/display-loss.sh runs more rounds against a release build.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/running_service.h"
#include "support/sound_server.h"

namespace vurn::service {
namespace {

using vurn::testing::eventually;
using vurn::testing::read_file;
using vurn::testing::TestEnvironment;

class DisplayLossTest : public vurn::testing::RunningServiceTest {
 protected:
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
    TestEnvironment display("x");
    ASSERT_TRUE(display.ready()) << "Xvfb missing";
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

    const std::string xvfb = read_file(display.runtime_dir() + "/xvfb.pid");
    ASSERT_EQ(::kill(std::stoi(xvfb), SIGKILL), 0);
    if (round.stop_after) {
      std::this_thread::sleep_for(std::chrono::milliseconds(round.stop_after_ms));
    } else {
      EXPECT_TRUE(eventually(
          [&] { return log().find("GLOBAL_SHORTCUTS_DISPLAY_LOST", logged) != std::string::npos; },
          std::chrono::seconds(20)))
          << log().substr(logged);
      EXPECT_TRUE(service->running()) << service->err();
      // Still serving.
      const auto answers = call({{"service.status"}});
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_TRUE(answers[0].starts_with("ok {")) << answers[0];
    }
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(std::chrono::seconds(20)), 0) << service->err();
    EXPECT_TRUE(log().ends_with("][INFO] SERVICE_STOP_COMPLETE\n")) << log().substr(logged);
    EXPECT_EQ(service->err().find("X connection"), std::string::npos) << service->err();
  }
}

}  // namespace
}  // namespace vurn::service

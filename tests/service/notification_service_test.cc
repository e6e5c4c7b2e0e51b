// Desktop notifications captured by the real service on a real session bus
// (python3-dbusmock's notification daemon, real notify-send), over the
// service's ends: a notification shown just before a kill -9 or an ordinary
// stop becomes its event after the restart, once.

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/sqlite/connection.h"
#include "support/running_service.h"
#include "support/sound_server.h"

namespace vurn::service {
namespace {

using namespace std::chrono_literals;
using vurn::testing::ChildProcess;
using vurn::testing::eventually;

class NotificationServiceTest : public vurn::testing::RunningServiceTest {
 protected:
  static void SetUpTestSuite() { env_ = new vurn::testing::TestEnvironment("session-bus notify-daemon"); }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    RunningServiceTest::SetUp();
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!env_->ready() || bus == nullptr) GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
    extra_env_.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    std::filesystem::create_directories(home() + "/share/applications");
    vurn::testing::write_file(home() + "/share/applications/org.example.Chat.desktop",
                              "[Desktop Entry]\nType=Application\nName=Chat\nExec=true\n");
  }

  // The events of the notification source titled `title`; -1 when the
  // database cannot be read.
  std::int64_t events_titled(const std::string& title) const {
    auto db = storage::sqlite::Connection::open(std::filesystem::path(data()) / "vurn.sqlite");
    if (!db) return -1;
    auto count = db->query_row<std::int64_t>(
        "SELECT COUNT(*) FROM events WHERE json_extract(data,'$.title')=?1 AND source_id IN "
        "(SELECT id FROM sources WHERE json_extract(data,'$.kind')='notification')",
        title);
    return count ? *count : -1;
  }
  // True once the service has captured the notification titled `title`:
  // it is in the file of held notifications, or already an event.
  bool captured(const std::string& title) const {
    const std::string held = vurn::testing::read_file((std::filesystem::path(data()) / "captured-notifications.jsonl").string());
    return held.find("\"" + title + "\"") != std::string::npos || events_titled(title) > 0;
  }
  static void notify(const std::string& title) {
    const std::string command =
        "notify-send -a Chat -h string:desktop-entry:org.example.Chat '" + title + "' 'body of " + title + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "libnotify-bin missing?";
  }
  // Collection on, with a source of Chat: the first start writes the
  // settings, the action makes the source, the second start reads the
  // switched-on setting. The service is left running with its capture on.
  std::unique_ptr<ChildProcess> start_collecting() {
    auto service = start(true);
    const auto saved = call({{"save_notification_apps", R"({"bundle_ids":["org.example.Chat"]})", "apps-1"}});
    EXPECT_TRUE(saved.size() == 1 && saved[0].starts_with("ok ")) << (saved.empty() ? "" : saved[0]);
    stop(*service);
    const std::string config = std::filesystem::path(data()) / "config.toml";
    std::string text = vurn::testing::read_file(config);
    const std::string off = "notifications_enabled = false";
    const auto at = text.find(off);
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) text.replace(at, off.size(), "notifications_enabled = true");
    vurn::testing::write_file(config, text);
    service = start(true);
    // The capture is attached before the ready line.
    notify("probe");
    EXPECT_TRUE(eventually([&] { return events_titled("probe") > 0; }, 30s)) << log();
    return service;
  }
  void stop(ChildProcess& service) {
    EXPECT_EQ(call({{"service.stop"}}), std::vector<std::string>{R"(ok {"state":"stopping"})"});
    EXPECT_EQ(service.wait(15s), 0) << service.err();
  }
  // Once the event is there, the passes after it (each reads it again)
  // make no second one. Two notifications shown one after the other, each
  // once its predecessor is an event, mark a whole pass after the event's.
  void expect_once(const std::string& title) {
    EXPECT_TRUE(eventually([&] { return events_titled(title) >= 1; }, 30s)) << title;
    for (const std::string& later : {"first after " + title, "second after " + title}) {
      notify(later);
      EXPECT_TRUE(eventually([&] { return events_titled(later) >= 1; }, 30s)) << later;
    }
    EXPECT_EQ(events_titled(title), 1) << title;
  }

  // Shown at once, all together, as applications do when a session starts.
  static void notify_all(const std::vector<std::string>& titles) {
    std::string command;
    for (const std::string& title : titles) {
      command += "notify-send -a Chat -h string:desktop-entry:org.example.Chat '" + title + "' 'body' & ";
    }
    command += "wait";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  static vurn::testing::TestEnvironment* env_;
};

vurn::testing::TestEnvironment* NotificationServiceTest::env_ = nullptr;

TEST_F(NotificationServiceTest, ANotificationShownJustBeforeTheServiceEndsBecomesItsEventOnceAfterTheRestart) {
  auto service = start_collecting();

  notify("kept over a kill");
  ASSERT_TRUE(eventually([&] { return captured("kept over a kill"); }, 30s));
  service->signal(SIGKILL);
  ASSERT_TRUE(service->wait(15s));
  service = start(true);
  expect_once("kept over a kill");

  notify("kept over a stop");
  ASSERT_TRUE(eventually([&] { return captured("kept over a stop"); }, 30s));
  service->signal(SIGTERM);
  EXPECT_EQ(service->wait(15s), 0) << service->err();
  service = start(true);
  expect_once("kept over a stop");
  EXPECT_EQ(events_titled("kept over a kill"), 1);
  stop(*service);
}

TEST_F(NotificationServiceTest, NotificationsShownRightAtTheReadyLineAreAllCaptured) {
  auto service = start_collecting();
  stop(*service);
  service = start(true);  // returns once the ready line is there
  std::vector<std::string> titles;
  for (int i = 0; i < 8; ++i) titles.push_back("at ready " + std::to_string(i));
  notify_all(titles);
  for (const std::string& title : titles) {
    EXPECT_TRUE(eventually([&] { return events_titled(title) == 1; }, 30s)) << title << "\n" << log();
  }
  stop(*service);
}

}  // namespace
}  // namespace vurn::service

#include "platform/notifications/notification_monitor.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/model/captured_notification.h"
#include "platform/clock/wall_clock.h"
#include "platform/native/native_json.h"
#include "platform/native/notifications.h"
#include "platform/session/bus_connection.h"
#include "support/captured_log.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

using vurn::testing::TestEnvironment;

template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(NotificationMarkupTest, ReducesTheBodyMarkupToText) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"<b>bold</b> <i>it</i> <u>under</u>", "bold it under"},
      {"<a href=\"https://x.org/?a>b\">link</a>", "link"},
      {"see <img src='i.png' alt='pic'/>here", "see here"},
      {"&amp; &lt; &gt; &quot; &apos;", "& < > \" '"},
      {"&amp;lt;", "&lt;"},  // decoded once
      {"1 < 2 <q>not ours</q> &nbsp; &", "1 < 2 <q>not ours</q> &nbsp; &"},
      {"<b unterminated", "<b unterminated"},
      {"<bold>", "<bold>"},
  };
  for (const Case& c : cases) EXPECT_EQ(reduce_notification_markup(c.body), c.text) << c.body;
}

TEST(NotificationMarkupTest, CapsOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string capped;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a中b", 2, "a"},   // would cut the three-byte character
      {"a中b", 4, "a中"},
      {"中中", 5, "中"},
  };
  for (const Case& c : cases) EXPECT_EQ(cap_on_character(c.text, c.limit), c.capped) << c.text;
}

// A real session bus with python3-dbusmock's notification daemon, shared by
// the cases; each case watches it with a monitor of its own.
class NotificationMonitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new TestEnvironment("session-bus notify-daemon");
    if (!env_->ready()) return;
    client_ = open_bus_connection(G_BUS_TYPE_SESSION);
    if (client_ == nullptr) return;
    GError* error = nullptr;
    // The daemon refuses titles "Refused" with an error, as a daemon that
    // did not show the notification.
    GVariant* reply = g_dbus_connection_call_sync(
        client_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
        "AddMethod",
        g_variant_new("(sssss)", "org.freedesktop.Notifications", "Notify", "susssasa{sv}i", "u",
                      "if args[3] == 'Refused':\n"
                      "    raise dbus.exceptions.DBusException('not shown', name='org.example.Refused')\n"
                      "if args[3] == 'Slow':\n"
                      "    __import__('time').sleep(2)\n"
                      "ret = self.next_id\n"
                      "self.next_id += 1\n"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
  }
  static void TearDownTestSuite() {
    if (client_ != nullptr) g_object_unref(client_);
    client_ = nullptr;
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    if (!env_->ready() || client_ == nullptr) GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
  }

  static GVariant* notify_parameters(const std::string& app, const std::string& title, const std::string& body,
                                     const std::string& desktop_entry) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!desktop_entry.empty()) {
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    }
    return g_variant_new("(susssasa{sv}i)", app.c_str(), 0U, "", title.c_str(), body.c_str(), nullptr, &hints, -1);
  }

  // Sends one Notify; true when the daemon answered with an id.
  static bool notify(const std::string& app, const std::string& title, const std::string& body = "",
                     const std::string& desktop_entry = "") {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        client_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify", notify_parameters(app, title, body, desktop_entry), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  // Notifications "n0" … (or `prefix` and a number) of application Chat,
  // `total` of them, each answered by the daemon; a hundred unanswered at most.
  static void burst(int total, const std::string& desktop_entry, const std::string& prefix = "n") {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    int answered = 0;
    constexpr int kWindow = 100;  // under the unanswered-call limit
    for (int sent = 0; sent < total;) {
      for (int i = 0; i < kWindow && sent < total; ++i, ++sent) {
        g_dbus_connection_call(
            client_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            notify_parameters("Chat", prefix + std::to_string(sent), "", desktop_entry), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer count) {
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
              if (reply != nullptr) g_variant_unref(reply);
              ++*static_cast<int*>(count);
            },
            &answered);
      }
      while (answered < sent) g_main_context_iteration(context, TRUE);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static std::vector<NotificationItem> titled(const NotificationMonitor& monitor, const std::string& title) {
    std::vector<NotificationItem> out;
    for (auto& item : monitor.items_since(0)) {
      if (item.title == title) out.push_back(item);
    }
    return out;
  }

  static TestEnvironment* env_;
  static GDBusConnection* client_;
};

TestEnvironment* NotificationMonitorTest::env_ = nullptr;
GDBusConnection* NotificationMonitorTest::client_ = nullptr;

TEST_F(NotificationMonitorTest, CapturesWhatNotifySendShows) {
  NotificationMonitor monitor(NotificationMonitor::Mode::become_monitor, {}, [] { return std::int64_t{1'700'000}; });
  ASSERT_EQ(monitor.start(), NotificationMonitor::State::running);
  EXPECT_TRUE(monitor.nothing_since(0));
  EXPECT_TRUE(monitor.nothing_unread());
  const std::string command =
      "notify-send -a Chat -h string:desktop-entry:org.example.Chat 'Hello \"you\"' '<b>Lunch</b> &amp; talk'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "libnotify-bin missing?";
  ASSERT_TRUE(eventually([&] { return !monitor.items_since(0).empty(); }));
  const NotificationItem item = monitor.items_since(0).front();
  EXPECT_EQ(item.source, "org.example.Chat");
  EXPECT_EQ(item.title, "Hello \"you\"");
  EXPECT_EQ(item.body, "Lunch & talk");
  EXPECT_EQ(item.app_name, "Chat");
  EXPECT_EQ(item.timestamp, 1'700'000);
  EXPECT_TRUE(item.id.starts_with("windows-org.example.Chat:")) << item.id;
  EXPECT_TRUE(item.id.ends_with(":1700000")) << item.id;
  EXPECT_TRUE(monitor.items_since(1'700'000).size() == 1);  // at since: included
  EXPECT_TRUE(monitor.items_since(1'700'001).empty());
  // Read and older: a read from after it finds nothing; one from its time does.
  EXPECT_TRUE(monitor.nothing_since(1'700'001));
  EXPECT_FALSE(monitor.nothing_since(1'700'000));
  EXPECT_TRUE(monitor.nothing_unread());  // at its time, but read
  // The notifying side got its answer from the daemon, not an error from us.
  EXPECT_TRUE(notify("Chat", "still answered"));
  // An unread one, however old, is something to read.
  ASSERT_TRUE(eventually([&] { return !monitor.nothing_since(1'700'001); }));
  EXPECT_FALSE(monitor.nothing_unread());
  EXPECT_EQ(monitor.items_since(0).size(), 2u);
  EXPECT_TRUE(monitor.nothing_since(1'700'001));
  EXPECT_TRUE(monitor.nothing_unread());
  monitor.stop();
  EXPECT_EQ(monitor.state(), NotificationMonitor::State::stopped);
  EXPECT_TRUE(monitor.items_since(0).empty());  // dropped with the stop
}

TEST_F(NotificationMonitorTest, SourceFollowsTheHintThenTheApplicationList) {
  const NotificationMonitor::AppList apps = [] {
    return Result<std::vector<StartApp>>(std::vector<StartApp>{
        {"org.example.Chat", "Chat"}, {"org.example.Twin1", "Twin"}, {"org.example.Twin2", "Twin"}});
  };
  NotificationMonitor monitor(NotificationMonitor::Mode::become_monitor, apps);
  ASSERT_EQ(monitor.start(), NotificationMonitor::State::running);
  struct Case {
    std::string app, title, body, hint, source, app_name;
  };
  const Case cases[] = {
      {"Chat", "s1", "", "org.example.Hinted", "org.example.Hinted", "Chat"},
      {"Chat", "s2", "b", "", "org.example.Chat", "Chat"},
      {"org.example.Chat", "s3", "", "", "org.example.Chat", "org.example.Chat"},
      {"Twin", "s4", "", "", "Twin", "Twin"},  // two match: none chosen
      {"Nobody", "s5", "", "", "Nobody", "Nobody"},
      {"", "s6", "", "", "unknown:windows", "Unknown application"},
      {"", "", "only body", "", "unknown:windows", "Unknown application"},
  };
  for (const Case& c : cases) ASSERT_TRUE(notify(c.app, c.title, c.body, c.hint)) << c.title;
  ASSERT_TRUE(notify("Chat", "", ""));  // nothing to say: skipped
  ASSERT_TRUE(notify("Chat", "last"));
  ASSERT_TRUE(eventually([&] { return titled(monitor, "last").size() == 1; }));
  const auto items = monitor.items_since(0);
  ASSERT_EQ(items.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(items[i].title, cases[i].title);
    EXPECT_EQ(items[i].source, cases[i].source) << cases[i].title;
    EXPECT_EQ(items[i].app_name, cases[i].app_name) << cases[i].title;
  }
}

TEST_F(NotificationMonitorTest, CallAnsweredWithAnErrorIsNotCaptured) {
  NotificationMonitor monitor;
  ASSERT_EQ(monitor.start(), NotificationMonitor::State::running);
  EXPECT_FALSE(notify("Chat", "Refused", "never shown"));
  ASSERT_TRUE(notify("Chat", "Shown"));
  ASSERT_TRUE(eventually([&] { return titled(monitor, "Shown").size() == 1; }));
  EXPECT_TRUE(titled(monitor, "Refused").empty());
}

// A call the daemon refused was not shown: once the wait for answers has
// passed, it is still no drop.
TEST_F(NotificationMonitorTest, ACallTheDaemonRefusedIsNoDrop) {
  constexpr std::int64_t kWaitMs = 300;
  NotificationMonitor monitor(NotificationMonitor::Mode::become_monitor, {}, {}, kWaitMs);
  ASSERT_EQ(monitor.start(), NotificationMonitor::State::running);
  EXPECT_FALSE(notify("Chat", "Refused", "never shown"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kWaitMs));
  ASSERT_TRUE(notify("Chat", "after"));  // a later call ends the waits that ran out
  ASSERT_TRUE(eventually([&] { return titled(monitor, "after").size() == 1; }));
  EXPECT_EQ(monitor.dropped(), 0u);
}

TEST_F(NotificationMonitorTest, LongTextsAreCappedOnACharacter) {
  NotificationMonitor monitor;
  ASSERT_EQ(monitor.start(), NotificationMonitor::State::running);
  std::string title;
  for (int i = 0; i < 30'000; ++i) title += "中";  // 90,000 bytes
  ASSERT_TRUE(notify("Chat", title, std::string(70'000, 'b')));
  ASSERT_TRUE(eventually([&] { return !monitor.items_since(0).empty(); }));
  const NotificationItem item = monitor.items_since(0).front();
  EXPECT_EQ(item.title.size(), 65'535u);  // 21,845 whole characters
  EXPECT_EQ(item.body.size(), NotificationMonitor::kTextLimit);
}

TEST_F(NotificationMonitorTest, ABurstKeepsTheNewestThousand) {
  NotificationMonitor monitor;
  ASSERT_EQ(monitor.start(), NotificationMonitor::State::running);
  burst(5000, "");
  ASSERT_TRUE(eventually([&] {
    const auto items = monitor.items_since(0);
    return !items.empty() && items.back().title == "n4999";
  }));
  const auto items = monitor.items_since(0);
  ASSERT_EQ(items.size(), NotificationMonitor::kHeldItems);
  EXPECT_EQ(items.front().title, "n4000");
}

TEST_F(NotificationMonitorTest, DropsBeforeAReadAreCountedAndEachRunIsLoggedOnceWhenItEnds) {
  auto& log = vurn::test::CapturedLog::get();
  NotificationMonitor monitor;
  ASSERT_EQ(monitor.start(), NotificationMonitor::State::running);
  (void)log.take();
  std::vector<std::string> told;
  auto drop_lines = [&log, &told] {
    for (std::string& line : log.take()) {
      if (line.find("NOTIFICATIONS_DROPPED") != std::string::npos) told.push_back(std::move(line));
    }
    return told;
  };
  burst(1500, "org.example.Flood");
  // Without a read between, the oldest 500 were pushed out unread.
  ASSERT_TRUE(eventually([&] { return monitor.dropped() == 500; })) << monitor.dropped();
  // The run ends with the burst: it is told of then, no read needed.
  const std::vector<std::string> once{"vurn_desktop_lib::platform::notifications "
                                      "NOTIFICATIONS_DROPPED; dropped=500 "
                                      "applications=org.example.Flood:500"};
  ASSERT_TRUE(eventually([&] { return !drop_lines().empty(); }));
  constexpr std::int64_t kAfterAll = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(monitor.nothing_since(kAfterAll));  // unread ones are held
  EXPECT_FALSE(monitor.nothing_unread());
  EXPECT_EQ(monitor.items_since(0).size(), NotificationMonitor::kHeldItems);
  EXPECT_EQ(monitor.items_since(0).back().title, "n1499");
  EXPECT_TRUE(monitor.nothing_since(kAfterAll));
  EXPECT_TRUE(monitor.nothing_unread());
  EXPECT_EQ(drop_lines(), once);
  // Read ones pushed out are no drops.
  burst(200, "org.example.Flood");
  ASSERT_TRUE(eventually([&] { return titled(monitor, "n199").size() == 1; }));
  (void)monitor.items_since(0);
  EXPECT_EQ(monitor.dropped(), 500u);
  monitor.stop();
  EXPECT_EQ(drop_lines(), once);
}

TEST_F(NotificationMonitorTest, ANotificationShownWhoseCallItNeverSawIsCountedAsDropped) {
  // The call reaches the daemon, which answers late, before the monitor starts.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  bool answered = false;
  g_dbus_connection_call(
      client_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify", notify_parameters("Chat", "Slow", "", "org.example.Chat"), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer done) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
        *static_cast<bool*>(done) = true;
      },
      &answered);
  // The bus handles a connection's messages in order: once it answers this,
  // it has passed the call on.
  GVariant* id = g_dbus_connection_call_sync(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);
  NotificationMonitor monitor;
  ASSERT_EQ(monitor.start(), NotificationMonitor::State::running);
  while (!answered) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  ASSERT_TRUE(notify("Chat", "after"));
  ASSERT_TRUE(eventually([&] { return titled(monitor, "after").size() == 1; }));
  EXPECT_TRUE(titled(monitor, "Slow").empty());
  EXPECT_EQ(monitor.dropped(), 1u);
}

TEST_F(NotificationMonitorTest, WhatItCapturedIsHeldAgainByTheNextStartInItsFolder) {
  vurn::testing::TempDir folder;
  const std::string file = (folder.path() / kHeldNotificationsFile).string();
  std::vector<NotificationItem> captured;
  {
    NotificationMonitor first;
    first.keep_in(folder.path().string());
    ASSERT_EQ(first.start(), NotificationMonitor::State::running);
    ASSERT_TRUE(notify("Chat", "kept one", "b1", "org.example.Chat"));
    ASSERT_TRUE(notify("Chat", "kept two", "b2", "org.example.Chat"));
    ASSERT_TRUE(eventually([&] { return titled(first, "kept two").size() == 1; }));
    captured = first.items_since(0);
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A process that ends while it writes leaves a line cut short.
  vurn::testing::write_file(file, vurn::testing::read_file(file) + R"({"id":"windows-cut)");

  NotificationMonitor second;
  second.keep_in(folder.path().string());
  ASSERT_EQ(second.start(), NotificationMonitor::State::running);
  EXPECT_EQ(second.items_since(0), captured);
  // Only the applications asked for go to the file.
  second.keep_only({"org.example.Chat"});
  ASSERT_TRUE(notify("Other", "held in memory only", "b", "org.example.Other"));
  ASSERT_TRUE(notify("Chat", "kept three", "b3", "org.example.Chat"));
  ASSERT_TRUE(eventually([&] { return titled(second, "kept three").size() == 1; }));
  EXPECT_EQ(titled(second, "held in memory only").size(), 1u);
  EXPECT_EQ(vurn::testing::read_file(file).find("held in memory only"), std::string::npos);
  second.stop();
  EXPECT_TRUE(second.items_since(0).empty());  // dropped from memory with the stop
  ASSERT_EQ(second.start(), NotificationMonitor::State::running);
  std::vector<std::string> titles;
  for (const NotificationItem& item : second.items_since(0)) titles.push_back(item.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"kept one", "kept two", "kept three"}));

  // Forgotten (collection switched off): nothing for the next start.
  second.forget();
  NotificationMonitor third;
  third.keep_in(folder.path().string());
  ASSERT_EQ(third.start(), NotificationMonitor::State::running);
  EXPECT_TRUE(third.items_since(0).empty());
}

// A full file held again by the next start: the ones a read handed on before
// the restart are no drops when newer ones push them out; the unread ones are.
TEST_F(NotificationMonitorTest, AfterARestartOnlyTheUnreadOnesPushedOutAreDrops) {
  auto& log = vurn::test::CapturedLog::get();
  struct Case {
    bool read_before_restart;
    std::uint64_t dropped;
  };
  for (const Case c : {Case{true, 0}, Case{false, 5}}) {
    SCOPED_TRACE(c.read_before_restart ? "read before the restart" : "never read");
    vurn::testing::TempDir folder;
    const std::string file = (folder.path() / kHeldNotificationsFile).string();
    // Captured, as the file shows, without a read.
    auto in_file = [&](const std::string& title) {
      return eventually([&] {
        return vurn::testing::read_file(file).find("\"title\":\"" + title + "\"") != std::string::npos;
      });
    };
    {
      NotificationMonitor first;
      first.keep_in(folder.path().string());
      ASSERT_EQ(first.start(), NotificationMonitor::State::running);
      burst(static_cast<int>(NotificationMonitor::kHeldItems), "org.example.Flood");
      ASSERT_TRUE(in_file("n999"));
      if (c.read_before_restart) {
        EXPECT_EQ(first.items_since(0).size(), NotificationMonitor::kHeldItems);
      }
    }
    (void)log.take();
    NotificationMonitor second;
    second.keep_in(folder.path().string());
    ASSERT_EQ(second.start(), NotificationMonitor::State::running);
    burst(5, "org.example.Flood", "m");
    ASSERT_TRUE(in_file("m4"));
    // Waits for the capture in progress; reads all.
    const auto held = second.items_since(0);
    ASSERT_EQ(held.size(), NotificationMonitor::kHeldItems);
    EXPECT_EQ(held.front().title, "n5");
    EXPECT_EQ(held.back().title, "m4");
    EXPECT_EQ(second.dropped(), c.dropped);
    second.stop();
    std::size_t drop_lines = 0;
    for (const std::string& line : log.take()) drop_lines += line.find("NOTIFICATIONS_DROPPED") != std::string::npos;
    EXPECT_EQ(drop_lines, c.dropped > 0 ? 1u : 0u);
  }
}

// The status is available only while the monitor runs, its cached copy too.
TEST_F(NotificationMonitorTest, EntriesAnswerTheCapturedItemsAndTheStatus) {
  const auto expect_status = [](const domain::json::Value& status, const char* state, const char* message) {
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(status.find("state")->as_string(), state);
    EXPECT_EQ(status.find("message")->as_string(), message);
  };
  constexpr const char* kAuthorized = "Notification listening is authorized; collection only runs while enabled.";
  constexpr const char* kNotStarted = "Enable notification access to collect notifications.";
  expect_status(native::notification_status_cached(15), "unknown", kNotStarted);
  ASSERT_TRUE(native::request_notification_access());
  expect_status(native::notification_status_cached(15), "available", kAuthorized);
  EXPECT_FALSE(native::notification_capture_lost());
  ASSERT_TRUE(notify("Chat", "Say \"hi\"\x01", "line\nnext", "org.example.Chat"));
  ASSERT_TRUE(eventually([&] {
    auto list = native::sync_windows_notifications(0);
    return list && !list->empty();
  }));
  auto list = native::sync_windows_notifications(0);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->front().title, "Say \"hi\"\x01");
  EXPECT_EQ(list->front().body, "line\nnext");
  EXPECT_EQ(list->front().source, "org.example.Chat");
  EXPECT_FALSE(list->front().sender.has_value());
  auto later = native::sync_windows_notifications(list->front().timestamp + 1);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->empty());
  native::stop_notification_monitor();
  list = native::sync_windows_notifications(0);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  expect_status(native::notification_status_cached(15), "unknown", kNotStarted);
  EXPECT_TRUE(native::notification_capture_lost());
}

// A notification is held at the time the daemon answered it: a read made
// while its answer was on the way, whose cursor passed the call, still
// finds it at the next read.
TEST_F(NotificationMonitorTest, ANotificationAnsweredLateIsHeldAtItsAnswer) {
  NotificationMonitor monitor;
  ASSERT_EQ(monitor.start(), NotificationMonitor::State::running);
  const std::int64_t called = unix_now_ms();
  std::thread slow([] { EXPECT_TRUE(notify("Chat", "Slow", "", "org.example.Chat")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(monitor.items_since(0).empty());  // the answer is on the way
  slow.join();
  const std::int64_t answered = unix_now_ms();
  ASSERT_TRUE(eventually([&] { return !monitor.nothing_unread(); }));
  const auto held = monitor.items_since(called + 1000);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_GE(held.front().timestamp, called + 1500);
  EXPECT_LE(held.front().timestamp, answered + 1000);
}

// A session bus of its own whose policy lets eavesdroppers receive the
// replies of others (a stock session bus shows them to monitors only), with
// the notification daemon on it.
class EavesdropBus {
 public:
  // `limits`: <limit> elements of the bus's configuration.
  explicit EavesdropBus(const std::string& limits = "") {
    const std::string socket = dir_ / "bus";
    vurn::testing::write_file(
        dir_ / "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=" + socket + "</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>\n"
        "<allow send_requested_reply=\"false\" send_type=\"method_return\"/>\n"
        "<allow eavesdrop=\"true\"/><allow eavesdrop=\"true\" receive_requested_reply=\"false\"/>\n"
        "</policy>" + limits + "</busconfig>\n");
    address_ = "unix:path=" + socket;
    const std::string start = "dbus-daemon --config-file=" + (dir_ / "bus.conf") + " --fork --print-pid=1 >" +
                              (dir_ / "bus.pid") + " </dev/null && DBUS_SESSION_BUS_ADDRESS=" + address_ +
                              " setsid /usr/bin/python3 -m dbusmock --session --template notification_daemon"
                              " </dev/null >/dev/null 2>&1 & echo $! >" + (dir_ / "mock.pid");
    if (std::system(start.c_str()) != 0) return;
    const std::string owned = "DBUS_SESSION_BUS_ADDRESS=" + address_ +
                              " gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus"
                              " -m org.freedesktop.DBus.GetNameOwner org.freedesktop.Notifications"
                              " >/dev/null 2>&1";
    ready_ = eventually([&] { return std::system(owned.c_str()) == 0; });
  }
  ~EavesdropBus() {
    for (const char* name : {"mock.pid", "bus.pid"}) {
      const pid_t pid = pid_in(name);
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::kill(pid, SIGCONT);  // a held daemon ends too
    }
  }
  bool ready() const { return ready_; }
  // Stops the notification daemon, so that it answers no call until it is
  // let go, or lets it go.
  void hold_daemon(bool held) const {
    if (const pid_t pid = pid_in("mock.pid"); pid > 0) ::kill(pid, held ? SIGSTOP : SIGCONT);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_in(const char* name) const {
    const std::string pid = vurn::testing::read_file(dir_ / name);
    return pid.find_first_of("0123456789") != std::string::npos ? static_cast<pid_t>(std::stoi(pid)) : 0;
  }

  vurn::testing::TempDir dir_;
  std::string address_;
  bool ready_ = false;
};

TEST(NotificationEavesdropTest, EavesdroppingCapturesLikeAMonitor) {
  EavesdropBus bus;
  ASSERT_TRUE(bus.ready()) << "dbus-daemon or python3-dbusmock missing";
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  NotificationMonitor monitor(NotificationMonitor::Mode::eavesdrop, {}, [] { return std::int64_t{42}; });
  const auto state = monitor.start();
  const std::string send = "notify-send -a Chat -h string:desktop-entry:org.example.Chat overheard '<i>x</i>'";
  const int sent = std::system(send.c_str());
  const bool seen = eventually([&] { return !monitor.items_since(0).empty(); });
  const auto items = monitor.items_since(0);
  if (before != nullptr) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_EQ(state, NotificationMonitor::State::running);
  EXPECT_EQ(sent, 0);  // notify-send had its answer from the daemon
  ASSERT_TRUE(seen);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.front().title, "overheard");
  EXPECT_EQ(items.front().body, "x");
  EXPECT_EQ(items.front().source, "org.example.Chat");
  EXPECT_TRUE(items.front().id.ends_with(":42"));
}

// A flood from one caller over the bus's limit of calls in flight: the bus
// refuses the calls over it and never passes them on. Those were not shown;
// every other one is captured, and nothing counts as dropped. The daemon is
// held until the bus has refused a call, so that the calls in flight reach
// the limit however fast it answers.
TEST(NotificationRefusalTest, CallsTheBusRefusedAreNoDrops) {
  EavesdropBus bus("<limit name=\"max_replies_per_connection\">4</limit>");
  ASSERT_TRUE(bus.ready()) << "dbus-daemon or python3-dbusmock missing";
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  constexpr std::int64_t kWaitMs = 300;
  NotificationMonitor monitor(NotificationMonitor::Mode::become_monitor, {}, {}, kWaitMs);
  const auto state = monitor.start();
  GDBusConnection* client = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (before != nullptr) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_EQ(state, NotificationMonitor::State::running);
  ASSERT_NE(client, nullptr);
  struct Answers {
    int shown = 0;
    int refused = 0;  // by the bus, over its limit
    int failed = 0;   // for any other reason
    int all() const { return shown + refused + failed; }
  } answers;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  constexpr int kCalls = 60;
  bus.hold_daemon(true);
  for (int i = 0; i < kCalls; ++i) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(
        client, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", "Chat", 0U, "", ("n" + std::to_string(i)).c_str(), "", nullptr, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto& counts = *static_cast<Answers*>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) {
            g_variant_unref(reply);
            ++counts.shown;
            return;
          }
          gchar* remote = g_dbus_error_get_remote_error(error);
          if (remote != nullptr && std::string_view(remote) == "org.freedesktop.DBus.Error.LimitsExceeded") {
            ++counts.refused;
          } else {
            ++counts.failed;
          }
          g_free(remote);
          g_error_free(error);
        },
        &answers);
  }
  // Each call ends: refused at once, or answered once the daemon goes on
  // (a call nobody answers fails at its timeout).
  while (answers.refused == 0 && answers.all() < kCalls) g_main_context_iteration(context, TRUE);
  bus.hold_daemon(false);
  while (answers.all() < kCalls) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(client);
  ASSERT_GT(answers.refused, 0) << "the bus refused none of the calls";
  ASSERT_EQ(answers.failed, 0);
  // Past the wait for answers, a later call ends the waits that ran out.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kWaitMs));
  const std::string send = "DBUS_SESSION_BUS_ADDRESS=" + bus.address() + " notify-send -a Chat after";
  ASSERT_EQ(std::system(send.c_str()), 0);
  ASSERT_TRUE(eventually([&] {
    const auto items = monitor.items_since(0);
    return !items.empty() && items.back().title == "after";
  }));
  EXPECT_EQ(monitor.items_since(0).size(), static_cast<std::size_t>(answers.shown + 1));
  EXPECT_EQ(monitor.dropped(), 0u);
}

TEST(NotificationStatusTest, WithoutASessionBusTheAccessCannotBeChecked) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_address = address != nullptr ? address : "";
  const std::string saved_runtime = runtime != nullptr ? runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", 1);
  NotificationMonitor monitor;
  const auto state = monitor.start();
  auto status = native::windows_notification_status();
  if (address != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), 1);
  if (runtime != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_EQ(state, NotificationMonitor::State::no_bus);
  EXPECT_EQ(status.find("state")->as_string(), "unknown");
  EXPECT_EQ(status.find("detail")->as_string(), "Windows notification access could not be checked.");
  EXPECT_FALSE(status.find("available")->as_bool());
}

}  // namespace
}  // namespace vurn::platform

/*
 * Checks the queue of code alerts and the numbers that place and time their window. Entries are
 * pushed at the back and taken from the front; taking one also discards the entries before it that
 * may not be shown. The current time and the SMS flag are passed in, so expiry needs no waiting.
 */
#include "platform/native/code_alert_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::platform::native {
namespace {

// The default expiry of 10000 lies well after the time 1000 used when taking, so an entry is
// expired just where a case says so.
CodeAlertEntry alert(std::string id, std::string code, std::int64_t expires = 10'000) {
  return CodeAlertEntry{std::move(id), "邮件", "登录", std::move(code), expires};
}

TEST(CodeAlertQueueTest, KeepsTheNewestEightAndReplacesTheSameId) {
  CodeAlertQueue queue;
  for (int i = 0; i < 9; ++i) queue.push(alert("m" + std::to_string(i), std::to_string(100000 + i)));
  ASSERT_EQ(queue.size(), 8u);
  EXPECT_EQ(queue.entries().front().id, "m1");  // m0 was dropped

  // The old m3 leaves its place in the middle and the new one joins at the back. A replacement
  // therefore costs no other entry, and the size stays at eight.
  queue.push(alert("m3", "999999"));
  ASSERT_EQ(queue.size(), 8u);
  EXPECT_EQ(queue.entries().back().id, "m3");
  EXPECT_EQ(queue.entries().back().code, "999999");
  int threes = 0;
  for (const auto& entry : queue.entries()) threes += entry.id == "m3";
  EXPECT_EQ(threes, 1);
}

TEST(CodeAlertQueueTest, TheNextAlertSkipsExpiredEmptyAndRefusedSmsCodes) {
  struct Case {
    const char* name;
    std::vector<CodeAlertEntry> queued;
    bool sms_allowed;
    std::optional<std::string> shown;
    // Entries left behind the one shown. Skipped ones are gone for good: with SMS refused, "sms:1"
    // is dropped, "mail:2" is taken, and "c" alone remains.
    std::size_t left;
  };
  const Case cases[] = {
      {"an expired entry is never shown", {alert("a", "1", 999), alert("b", "2")}, true, "b", 0},
      {"an entry expiring now is expired", {alert("a", "1", 1000)}, true, std::nullopt, 0},
      {"sms ids wait for the flag", {alert("sms:1", "1"), alert("mail:2", "2"), alert("c", "3")}, false, "mail:2", 1},
      {"sms ids show with the flag", {alert("sms:1", "1"), alert("mail:2", "2")}, true, "sms:1", 1},
      {"an empty code is dropped", {alert("a", ""), alert("b", "2")}, true, "b", 0},
      {"nothing left", {}, true, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeAlertQueue queue;
    for (const auto& entry : c.queued) {
      // The table is const, so a copy is made that can be moved into the queue.
      CodeAlertEntry copy = entry;
      queue.push(std::move(copy));
    }
    auto next = queue.take_next(1000, c.sms_allowed);
    EXPECT_EQ(next ? std::optional<std::string>(next->id) : std::nullopt, c.shown);
    EXPECT_EQ(queue.size(), c.left);
  }
}

TEST(CodeAlertQueueTest, WipingEmptiesEveryText) {
  CodeAlertEntry entry = alert("a", "123456");
  wipe(entry);
  EXPECT_TRUE(entry.code.empty());
  EXPECT_TRUE(entry.source.empty());
  EXPECT_TRUE(entry.description.empty());
  CodeAlertQueue queue;
  queue.push(alert("a", "1"));
  queue.clear();
  EXPECT_EQ(queue.size(), 0u);
}

TEST(CodeAlertPlaceTest, TopRightOfTheWorkAreaAndTimersWithinTenMinutes) {
  // The window is 384 × 204, 16 from the top and right: 1920 - 16 = 1904, less 384 is 1520. An
  // area 280 wide is too narrow for that and gets 280 - 20 = 260.
  EXPECT_EQ(code_alert_rect({0, 0, 1920, 1040}), (PopupRect{1520, 16, 1904, 220}));
  EXPECT_EQ(code_alert_rect({0, 0, 1280, 1024}), (PopupRect{880, 16, 1264, 220}));
  EXPECT_EQ(code_alert_rect({0, 0, 280, 600}).width(), 260);
  EXPECT_EQ(code_alert_rect({100, 50, 1380, 850}), (PopupRect{980, 66, 1364, 270}));

  struct Case {
    std::int64_t remaining;
    std::int64_t interval;
  };
  // A 200 ms code still waits a whole second for timer 3; the 500 ms
  // housekeeping closes it first. A 30-minute code closes after 10 minutes.
  const Case cases[] = {{200, 1000}, {-5000, 1000}, {10000, 10000}, {1'800'000, 600'000}, {600'000, 600'000}};
  for (const Case& c : cases) EXPECT_EQ(alert_interval_ms(c.remaining), c.interval) << c.remaining;
  EXPECT_TRUE(is_sms_alert("sms:abc"));
  EXPECT_FALSE(is_sms_alert("sms"));
  // The prefix counts at the start of the id only, and with its colon.
  EXPECT_FALSE(is_sms_alert("mail:sms:1"));
}

}  // namespace
}  // namespace vurn::platform::native

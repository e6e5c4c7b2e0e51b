#include "domain/notification_policy/notification_sender.h"

#include <gtest/gtest.h>

#include <vector>

namespace vurn::domain::notification_policy {
namespace {

using model::EventRecord;
using model::Source;

Source source(std::string bundle) {
  Source s;
  s.name = "Chat";
  s.kind = "notification";
  json::Object config;
  config.insert_or_assign("bundle_id", json::Value(std::move(bundle)));
  s.config = json::Value(std::move(config));
  return s;
}

EventRecord event(std::string title, std::string conversation = {}) {
  EventRecord e;
  e.title = std::move(title);
  e.conversation_id = std::move(conversation);
  return e;
}

TEST(NotificationSenderTest, SenderFromConversationThenTitle) {
  const Source wechat = source("COM.TENCENT.XINWECHAT");
  const Source other = source("org.example.chat");
  struct Case {
    const char* name;
    const Source& source;
    EventRecord event;
    std::optional<std::string> sender;
  };
  const std::string name80(80, 'n');
  const Case cases[] = {
      {"stored sender, any application", other, event("t", R"(["notification_sender","Ann"])"), "Ann"},
      {"stored sender of 80 characters", other, event("t", R"(["notification_sender",")" + name80 + "\"]"), name80},
      {"81 characters: title decides", wechat, event(" Bob ", R"(["notification_sender",")" + name80 + "x\"]"),
       "Bob"},
      {"tab in the name: title decides", other, event("Bob", "[\"notification_sender\",\"A\\tB\"]"), std::nullopt},
      {"not JSON", wechat, event("Bob", "chat-1"), "Bob"},
      {"other first text", wechat, event("Bob", R"(["sender","Ann"])"), "Bob"},
      {"generic title in any case", wechat, event("wEcHaT"), std::nullopt},
      {"generic Chinese title", wechat, event("微信"), std::nullopt},
      {"generic notice title", wechat, event("通知"), std::nullopt},
      {"generic new-message title", wechat, event("新消息"), std::nullopt},
      {"blank title", wechat, event("  "), std::nullopt},
      {"other application's title", other, event("Bob"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(notification_event_sender(c.source, c.event), c.sender) << c.name;
}

TEST(NotificationSenderTest, AnnouncementCountsEventsAndNamesSendersOnce) {
  const Source chat = source("org.example.chat");
  const std::vector<EventRecord> three = {event("", R"(["notification_sender","Ann"])"),
                                          event("", R"(["notification_sender","Ann"])"),
                                          event("", R"(["notification_sender","Bob"])")};
  const std::vector<EventRecord> anonymous = {event("hello")};
  EXPECT_EQ(sender_only_announcement(chat, three, "zh"), "Chat收到来自Ann、Bob的3条新消息。");
  EXPECT_EQ(sender_only_announcement(chat, three, "en"), "Chat received 3 new message(s) from Ann, Bob.");
  EXPECT_EQ(sender_only_announcement(chat, anonymous, "zh"), "Chat收到1条新消息。");
  EXPECT_EQ(sender_only_announcement(chat, anonymous, "EN"), "Chat收到1条新消息。");
  EXPECT_EQ(sender_only_announcement(chat, anonymous, "en"), "Chat received 1 new notification(s).");
}

}  // namespace
}  // namespace vurn::domain::notification_policy

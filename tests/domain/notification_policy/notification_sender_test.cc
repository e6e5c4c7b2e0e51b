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
      {"stored sender, any application", other, event("t", R"({"notification_sender":"Ann"})"), "Ann"},
      {"stored sender, older pair form", other, event("t", R"(["notification_sender","Ann"])"), "Ann"},
      {"stored object of 81 characters: title decides", wechat,
       event("Bob", R"({"notification_sender":")" + name80 + "x\"}"), "Bob"},
      {"stored object without the key", wechat, event("Bob", R"({"sender":"Ann"})"), "Bob"},
      {"stored object with a number", other, event("t", R"({"notification_sender":7})"), std::nullopt},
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

TEST(NotificationSenderTest, CollectorMetadataIsReadBackAsTheSender) {
  const Source wechat = source("com.tencent.xinWeChat");
  const Source other = source("org.example.chat");
  const std::string name80(80, 'n');
  struct Case {
    const char* name;
    const Source& source;
    const char* title;
    std::optional<std::string> sender;
    std::string metadata;
  };
  const Case cases[] = {
      {"own sender, trimmed", other, "x", std::string(" Ann "), R"({"notification_sender":"Ann"})"},
      {"own sender of 80 characters", other, "x", name80, R"({"notification_sender":")" + name80 + "\"}"},
      {"own sender of 81 characters: title rule", wechat, " Bob ", name80 + "n", R"({"notification_sender":"Bob"})"},
      {"own sender with a control character: title rule", wechat, "Bob", std::string("A\x01B"),
       R"({"notification_sender":"Bob"})"},
      {"blank own sender, other application", other, "Bob", std::string("  "), ""},
      {"WeChat title", wechat, "Alice", std::nullopt, R"({"notification_sender":"Alice"})"},
      {"WeChat generic title", wechat, "微信", std::nullopt, ""},
      {"other application's title", other, "Alice", std::nullopt, ""},
      {"quotation mark escaped", wechat, "A\"B", std::nullopt, R"({"notification_sender":"A\"B"})"},
      {"Chinese name kept", wechat, "小王", std::nullopt, R"({"notification_sender":"小王"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string metadata = notification_sender_metadata(c.source, c.title, c.sender);
    EXPECT_EQ(metadata, c.metadata);
    if (metadata.empty()) continue;
    // What the collector stores is what the job store reads, whatever the title.
    EXPECT_EQ(notification_event_sender(other, event("unrelated", metadata)),
              domain::json::parse(metadata)->find("notification_sender")->as_string());
  }
}

TEST(NotificationSenderTest, AnnouncementCountsEventsAndNamesSendersOnce) {
  const Source chat = source("org.example.chat");
  const std::vector<EventRecord> three = {event("", R"({"notification_sender":"Ann"})"),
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

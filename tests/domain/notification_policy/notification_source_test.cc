#include "domain/notification_policy/notification_source.h"

#include <gtest/gtest.h>

namespace vurn::domain::notification_policy {
namespace {

model::Source source(std::string_view kind, std::string_view config) {
  model::Source s;
  s.id = "s1";
  s.kind = std::string(kind);
  s.enabled = true;
  s.config = *json::parse(config);
  return s;
}

TEST(NotificationSourceTest, StoredConfigCheck) {
  struct Case {
    std::string_view kind;
    std::string_view config;
    std::string_view error;  // empty: passes
  };
  constexpr std::string_view kSwitch = "通知播报选项须为开关值";
  constexpr std::string_view kWait = "合并等待时长须为1至60秒";
  const Case cases[] = {
      {"notification", "{}", ""},
      {"notification", "null", ""},
      {"notification", "[1]", ""},
      {"notification", R"({"sender_only":true,"debounce_enabled":false,"vip_bypass_quiet":true,)"
                       R"("debounce_seconds":60,"bundle_id":"x"})",
       ""},
      {"notification", R"({"sender_only":"yes"})", kSwitch},
      {"notification", R"({"debounce_enabled":null})", kSwitch},
      {"notification", R"({"vip_bypass_quiet":1})", kSwitch},
      {"notification", R"({"debounce_seconds":"30","sender_only":0})", kSwitch},
      {"notification", R"({"debounce_seconds":30.5})", kWait},
      {"notification", R"({"debounce_seconds":30.0})", kWait},
      {"notification", R"({"debounce_seconds":-1})", kWait},
      {"notification", R"({"debounce_seconds":0})", kWait},
      {"notification", R"({"debounce_seconds":61})", kWait},
      {"notification", R"({"debounce_seconds":1})", ""},
      {"webhook", R"({"sender_only":"yes","debounce_seconds":-1})", ""},
  };
  for (const Case& c : cases) {
    auto r = validate_notification_source_config(source(c.kind, c.config));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.config << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.config;
      EXPECT_EQ(r.error().message(), c.error) << c.config;
    }
  }
}

TEST(NotificationSourceTest, MergeWait) {
  struct Case {
    std::string_view config;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {R"({"debounce_enabled":false,"debounce_seconds":10})", 0},
      {R"({"debounce_enabled":true,"debounce_seconds":10})", 10},
      {R"({"debounce_seconds":0})", 1},
      {R"({"debounce_seconds":300})", 60},
      {R"({"debounce_seconds":-5})", 30},
      {R"({"debounce_seconds":12.0})", 30},
      {"{}", 30},
      {"null", 30},
      {R"({"debounce_enabled":"no","debounce_seconds":null})", 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notification_debounce_seconds(source("notification", c.config)), c.seconds)
        << c.config;
  }
}

TEST(NotificationSourceTest, SenderOnlyAndSummarising) {
  EXPECT_TRUE(notification_sender_only(source("notification", R"({"sender_only":true})")));
  EXPECT_FALSE(notification_sender_only(source("notification", R"({"sender_only":"true"})")));
  EXPECT_FALSE(notification_sender_only(source("Notification", R"({"sender_only":true})")));
  EXPECT_FALSE(notification_sender_only(source("webhook", R"({"sender_only":true})")));

  model::Source summarising = source("mail", "{}");
  summarising.summary_enabled = true;
  EXPECT_TRUE(source_summarises_events(summarising));
  summarising.enabled = false;
  EXPECT_FALSE(source_summarises_events(summarising));

  model::Source sender_only = source("notification", R"({"sender_only":true})");
  EXPECT_TRUE(source_summarises_events(sender_only));
  sender_only.enabled = false;
  EXPECT_FALSE(source_summarises_events(sender_only));
  EXPECT_FALSE(source_summarises_events(source("notification", "{}")));
}

TEST(NotificationSourceTest, WhichJobKindsMayBeSpoken) {
  const struct {
    std::string_view kind;
    std::string_view config;
    bool enabled;
    bool summaries;
    std::string_view job_kind;
    bool spoken;
  } cases[] = {
      {"webhook", "{}", true, false, "reminder", true},
      {"webhook", "{}", true, false, "event", false},
      {"webhook", "{}", true, true, "webhook_batch", true},
      {"notification", R"({"sender_only":true})", true, false, "event", true},
      {"notification", R"({"sender_only":"true"})", true, false, "event", false},
      {"notification", R"({"sender_only":true})", false, false, "event", false},
      {"notification", "{}", false, true, "reminder", false},
  };
  for (const auto& c : cases) {
    model::Source s = source(c.kind, c.config);
    s.enabled = c.enabled;
    s.summary_enabled = c.summaries;
    EXPECT_EQ(is_sender_only_notification_source(s, c.job_kind), c.spoken) << c.kind << c.config << c.job_kind;
    EXPECT_EQ(s.may_speak_kind(c.job_kind), c.spoken);
  }
}

TEST(NotificationSourceTest, SpeakingSettingsChange) {
  const model::Source base = source("notification", R"({"bundle_id":"com.a","sender_only":false,"vip_senders":[]})");
  EXPECT_FALSE(notification_settings_changed(base, base));
  model::Source keywords = source("notification", R"({"bundle_id":"com.a","vip_senders":["x"]})");
  EXPECT_FALSE(notification_settings_changed(base, keywords));  // a missing switch counts as false
  EXPECT_TRUE(notification_settings_changed(base, source("notification", R"({"bundle_id":"com.b"})")));
  EXPECT_TRUE(notification_settings_changed(base, source("notification", R"({"sender_only":false})")));
  EXPECT_TRUE(notification_settings_changed(base, source("notification", R"({"bundle_id":"com.a","sender_only":true})")));
  model::Source renamed = base;
  renamed.name = "other";
  EXPECT_TRUE(notification_settings_changed(base, renamed));
  model::Source summarising = base;
  summarising.summary_enabled = true;
  EXPECT_TRUE(notification_settings_changed(base, summarising));
  // Another kind's sender_only counts as false.
  EXPECT_FALSE(notification_settings_changed(source("webhook", R"({"sender_only":false})"),
                                             source("webhook", R"({"sender_only":true})")));
}

}  // namespace
}  // namespace vurn::domain::notification_policy

// Every forwarded page command against its row: the name it hands to the
// shared control call, the params (compared whole) and the explicit expected
// revision; and the argument errors that stop a command before it sends.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "desktop/commands/core_commands.h"
#include "desktop/commands/forward_request.h"
#include "domain/json/record.h"

namespace vurn::desktop::commands {
namespace {

using domain::json::Value;

Value parse(std::string_view text) {
  auto v = domain::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

Result<ForwardRequest> run(std::string_view command, std::string_view args) {
  const ForwardCommand* c = find_forward_command(command);
  EXPECT_NE(c, nullptr) << command;
  if (c == nullptr) return fail("no such command");
  const Value object = parse(args);
  return c->build(CommandArgs(std::string(command), object));
}

struct SentRow {
  std::string_view command;
  std::string_view args;
  std::string_view method;
  std::string_view params;
  std::optional<std::uint64_t> expected_revision;
};

class SentTest : public ::testing::TestWithParam<SentRow> {};

TEST_P(SentTest, SendsItsRow) {
  const SentRow& row = GetParam();
  auto request = run(row.command, row.args);
  ASSERT_TRUE(request.has_value()) << row.command << " " << row.args << ": "
                                   << request.error().message();
  EXPECT_EQ(request->method, row.method);
  EXPECT_EQ(request->params, parse(row.params))
      << row.command << " sent " << domain::json::to_text(request->params);
  EXPECT_EQ(request->expected_revision, row.expected_revision);
}

constexpr std::string_view kSource =
    R"({"id":"s1","name":"Mail","kind":"mail","enabled":true,"sensitivity":"normal",)"
    R"("summary_enabled":false,"config":{"host":"imap.example"},"created_at":5)";
constexpr std::string_view kRule =
    R"({"id":"r1","name":"Run","trigger":"message.received","enabled":true,)"
    R"("executable":"/bin/true","args":["a","","a"],"timeout_seconds":30)";

const SentRow kSentRows[] = {
    // Core commands.
    {"get_snapshot", "{}", "get_snapshot", "{}", {}},
    {"check_and_speak", R"({"x":1})", "check_and_speak", "{}", {}},
    {"set_muted", R"({"muted":false})", "set_muted", R"({"muted":false})", {}},
    {"player_action", R"({"action":"skip"})", "player_action", R"({"action":"skip"})", {}},
    {"presence_action", R"({"action":"away"})", "presence_action", R"({"action":"away"})", {}},
    {"job_action", R"({"id":"j","action":"replay"})", "job_action",
     R"({"id":"j","action":"replay","confirm_private":null})", {}},
    {"job_action", R"({"id":"j","action":"replay","confirm_private":true})", "job_action",
     R"({"id":"j","action":"replay","confirm_private":true})", {}},
    {"job_action", R"({"id":"j","action":"replay","confirm_private":null})", "job_action",
     R"({"id":"j","action":"replay","confirm_private":null})", {}},
    {"submit_speech", R"({"text":"hello","extra":1})", "submit_speech", R"({"text":"hello"})", {}},
    {"submit_speech", R"({"text":""})", "submit_speech", R"({"text":""})", {}},
    {"submit_sample", R"({"text":"sample"})", "submit_sample", R"({"text":"sample"})", {}},
    {"get_permissions", "{}", "get_permissions", "{}", {}},
    {"get_available_voices", "{}", "get_available_voices", R"({"refresh":null})", {}},
    {"get_available_voices", R"({"refresh":true})", "get_available_voices",
     R"({"refresh":true})", {}},
    {"get_output_devices", "null", "get_output_devices", "{}", {}},
    {"test_connection", R"({"kind":"speech"})", "test_connection",
     R"({"kind":"speech","source_id":null})", {}},
    {"test_connection", R"({"kind":"mail","source_id":"s1"})", "test_connection",
     R"({"kind":"mail","source_id":"s1"})", {}},
    // Messages, reading and history.
    {"get_messages", R"({"query":null})", "messages.list", "null", {}},
    {"get_messages", R"({"query":{}})", "messages.list", "{}", {}},
    {"get_messages", R"({"query":{"limit":20,"unknown":[1]}})", "messages.list",
     R"({"limit":20,"unknown":[1]})", {}},
    {"get_message_detail", R"({"id":""})", "messages.detail", R"({"id":""})", {}},
    {"get_message_events", R"({"id":"m","offset":0,"revision":-3})", "messages.events",
     R"({"id":"m","offset":0,"revision":-3})", {}},
    {"get_message_events", R"({"id":"m","offset":18446744073709551615,"revision":-9223372036854775808})",
     "messages.events",
     R"({"id":"m","offset":18446744073709551615,"revision":-9223372036854775808})", {}},
    {"get_message_text", R"({"id":"m","offset":4,"revision":9223372036854775807})",
     "messages.text", R"({"id":"m","offset":4,"revision":9223372036854775807})", {}},
    {"get_summary_evidence", R"({"id":"m","event_id":"e"})", "get_summary_evidence",
     R"({"id":"m","event_id":"e"})", {}},
    {"prepare_reading_points", R"({"id":"m","retry":false})", "prepare_reading_points",
     R"({"id":"m","retry":false})", {}},
    {"retry_full_translation", R"({"id":"m"})", "retry_full_translation", R"({"id":"m"})", {}},
    {"recover_mail_summary", R"({"job_id":"j","event_id":"e"})", "recover_mail_summary",
     R"({"job_id":"j","event_id":"e"})", {}},
    {"clear_history", R"({"all":true})", "clear_history", "{}", {}},
    {"lock_history", "{}", "lock_history", "{}", {}},
    {"unlock_history", R"({"password":""})", "unlock_history", R"({"password":""})", {}},
    {"unlock_history_face", "{}", "unlock_history_face", "{}", {}},
    {"configure_history_password", R"({"password":" p "})", "configure_history_password",
     R"({"password":" p "})", {}},
    // Settings.
    {"update_settings", R"({"patch":{"muted":true}})", "update_settings",
     R"({"patch":{"muted":true}})", {}},
    {"update_settings", R"({"patch":null,"expected_revision":null})", "update_settings",
     R"({"patch":null})", {}},
    {"update_settings", R"({"patch":{},"expected_revision":5})", "update_settings",
     R"({"patch":{}})", 5},
    {"adopt_legacy_theme", R"({"theme":"dark","expected_revision":0})", "adopt_legacy_theme",
     R"({"theme":"dark"})", 0},
    {"clear_environment_override", R"({"variable":"VURN_X"})", "clear_environment_override",
     R"({"variable":"VURN_X"})", {}},
    {"migrate_legacy_credentials", "{}", "migrate_legacy_credentials", "{}", {}},
    // Mail review and set-up.
    {"get_mail_original", R"({"job_id":"j","event_id":"e"})", "get_mail_original",
     R"({"job_id":"j","event_id":"e"})", {}},
    {"get_mail_reviews", R"({"id":"x"})", "get_mail_reviews", "{}", {}},
    {"plan_mail_review", R"({"source_id":"s","from":"2026-01-01","through":"2026-02-01"})",
     "plan_mail_review", R"({"source_id":"s","from":"2026-01-01","through":"2026-02-01"})", {}},
    {"start_mail_review", R"({"id":""})", "start_mail_review", R"({"id":""})", {}},
    {"cancel_mail_review", R"({"id":"r"})", "cancel_mail_review", R"({"id":"r"})", {}},
    {"get_mail_review_items", R"({"id":"r"})", "get_mail_review_items",
     R"({"id":"r","before":null,"category":null})", {}},
    {"get_mail_review_items", R"({"id":"r","before":0,"category":"bills"})",
     "get_mail_review_items", R"({"id":"r","before":0,"category":"bills"})", {}},
    {"get_mail_review_body", R"({"id":"r","uid":4294967295})", "get_mail_review_body",
     R"({"id":"r","uid":4294967295})", {}},
    {"reuse_mail_review_results", R"({"id":"r"})", "reuse_mail_review_results",
     R"({"id":"r"})", {}},
    {"enqueue_mail_review_summary", R"({"id":"r"})", "enqueue_mail_review_summary",
     R"({"id":"r"})", {}},
    {"replay_mail_review_summary", R"({"id":"r","request_id":"q"})",
     "replay_mail_review_summary", R"({"id":"r","request_id":"q"})", {}},
    // Camera forwards.
    {"get_camera_devices", R"({"x":1})", "get_camera_devices", "{}", {}},
    {"start_camera_preview", R"({"x":1})", "start_camera_preview", "{}", {}},
    {"get_camera_frame", R"({"session_id":"p1"})", "get_camera_frame", R"({"session_id":"p1"})", {}},
    {"stop_camera_preview", R"({"session_id":"p1"})", "stop_camera_preview",
     R"({"session_id":"p1"})", {}},
    // Sources, notifications and SMS.
    {"create_source", R"({"name":"","kind":""})", "create_source", R"({"name":"","kind":""})", {}},
    {"delete_source", R"({"id":"s"})", "delete_source", R"({"id":"s"})", {}},
    {"delete_source", R"({"id":"s","revision":7})", "delete_source", R"({"id":"s"})", 7},
    {"delete_source", R"({"id":"s","revision":null})", "delete_source", R"({"id":"s"})", {}},
    {"get_source_token", R"({"id":"s"})", "get_source_token", R"({"id":"s"})", {}},
    {"rotate_source_token", R"({"id":"s","revision":2})", "rotate_source_token",
     R"({"id":"s"})", 2},
    {"get_notification_apps", R"({"a":1})", "get_notification_apps", "{}", {}},
    {"save_notification_apps", R"({"bundle_ids":[]})", "save_notification_apps",
     R"({"bundle_ids":[],"source_id":null,"options":null})", {}},
    {"save_notification_apps",
     R"({"bundle_ids":["b","b"],"source_id":"n","revision":3,)"
     R"("options":{"summary_enabled":true,"sender_only":false,"debounce_enabled":true,)"
     R"("debounce_seconds":5,"extra":1}})",
     "save_notification_apps",
     R"({"bundle_ids":["b","b"],"source_id":"n","options":{"summary_enabled":true,)"
     R"("sender_only":false,"debounce_enabled":true,"debounce_seconds":5,"include_keywords":[],)"
     R"("exclude_keywords":[],"urgent_keywords":[],"vip_senders":[],"muted_senders":[],)"
     R"("vip_bypass_quiet":false}})",
     3},
    {"recheck_notifications", R"({"a":1})", "recheck_notifications", "{}", {}},
    {"recheck_sms", "{}", "recheck_sms", "{}", {}},
    {"save_sms_topics", R"({"source_id":"sms","topics":["x","x",""],"revision":1})",
     "save_sms_topics", R"({"source_id":"sms","topics":["x","x",""]})", 1},
    {"save_sms_topics", R"({"source_id":"sms","topics":[]})", "save_sms_topics",
     R"({"source_id":"sms","topics":[]})", {}},
    // Secrets.
    {"save_secret", R"({"name":"k","value":""})", "save_secret", R"({"name":"k","value":""})", {}},
    {"save_secret", R"({"name":"k","value":"v","revision":2})", "save_secret",
     R"({"name":"k","value":"v"})", 2},
    {"remove_secret", R"({"name":"k","revision":3,"expected_origin":"https://a"})",
     "remove_secret", R"({"name":"k","expected_origin":"https://a"})", 3},
    {"remove_secret", R"({"name":"k"})", "remove_secret", R"({"name":"k","expected_origin":null})",
     {}},
    {"authorize_secret", R"({"name":"k"})", "authorize_secret", R"({"name":"k"})", {}},
    {"save_secret_revision", R"({"name":"k","value":"v","revision":0})", "secrets.set",
     R"({"name":"k","value":"v"})", 0},
    {"save_secret_revision", R"({"name":"k","value":"v","revision":4,"expected_origin":"o"})",
     "secrets.set", R"({"name":"k","value":"v","expected_origin":"o"})", 4},
    {"remove_secret_revision", R"({"name":"k","revision":4})", "secrets.remove",
     R"({"name":"k","expected_origin":null})", 4},
    // Reminders.
    {"get_reminder_plans", R"({"a":1})", "get_reminder_plans", "{}", {}},
    {"get_reminders", "{}", "get_reminders", R"({"offset":null,"limit":null})", {}},
    {"get_reminders", R"({"offset":20,"limit":null})", "get_reminders",
     R"({"offset":20,"limit":null})", {}},
    {"get_reminders", R"({"offset":0,"limit":4294967295})", "get_reminders",
     R"({"offset":0,"limit":4294967295})", {}},
    {"create_reminder", R"({"text":"t","at":-1})", "create_reminder", R"({"text":"t","at":-1})", {}},
    {"preview_reminders_from_text",
     R"({"text":"t","clarification":"","timezone":"Asia/Shanghai","batch_id":"b"})",
     "preview_reminders_from_text",
     R"({"text":"t","clarification":"","timezone":"Asia/Shanghai","batch_id":"b"})", {}},
    {"preview_reminder_batch", R"({"batch":[1,"x"]})", "preview_reminder_batch",
     R"({"batch":[1,"x"]})", {}},
    {"create_reminder_batch", R"({"batch":null})", "create_reminder_batch", R"({"batch":null})",
     {}},
    {"update_reminder_plan", R"({"id":"p","plan":{"id":"other"},"revision":0})",
     "update_reminder_plan", R"({"id":"p","plan":{"id":"other"},"revision":0})", {}},
    {"reminder_plan_action", R"({"id":"p","action":"no-such"})", "reminder_plan_action",
     R"({"id":"p","action":"no-such"})", {}},
    // Automation.
    {"delete_automation", R"({"id":"r"})", "delete_automation", R"({"id":"r"})", {}},
    {"delete_automation", R"({"id":"r","revision":4})", "delete_automation", R"({"id":"r"})", 4},
    {"delete_automation", R"({"id":"r","revision":null})", "delete_automation", R"({"id":"r"})",
     {}},
    {"get_automation_runs", "{}", "get_automation_runs", R"({"cursor":null})", {}},
    {"get_automation_runs", R"({"cursor":[-5,"run-1"]})", "get_automation_runs",
     R"({"cursor":[-5,"run-1"]})", {}},
    {"get_automation_runs", R"({"cursor":[1767000000000,""]})", "get_automation_runs",
     R"({"cursor":[1767000000000,""]})", {}},
    {"get_automation_run", R"({"id":"run-1"})", "automations.run", R"({"id":"run-1"})", {}},
};

INSTANTIATE_TEST_SUITE_P(Commands, SentTest, ::testing::ValuesIn(kSentRows));

TEST(RecordArgumentTest, SourceIsSentNormalised) {
  // No revision, no token hint, and a member the record does not have.
  const std::string args = std::string(R"({"save":true,"password":"","draft":)") +
                           std::string(kSource) + R"(,"extra":1}})";
  auto request = run("mail_setup", args);
  ASSERT_TRUE(request.has_value()) << request.error().message();
  EXPECT_EQ(request->params,
            parse(R"({"password":"","save":true,"draft":{"revision":0,"id":"s1","name":"Mail",)"
                  R"("kind":"mail","enabled":true,"sensitivity":"normal","summary_enabled":false,)"
                  R"("token_hint":null,"config":{"host":"imap.example"},"created_at":5}})"));
  EXPECT_EQ(request->expected_revision, std::nullopt);

  auto saved = run("save_source", std::string(R"({"source":)") + std::string(kSource) +
                                      R"(,"revision":12,"token_hint":"abcd"}})");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  const Value* source = saved->params.find("source");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(*source->find("revision"), Value(std::uint64_t{12}));
  EXPECT_EQ(*source->find("token_hint"), Value("abcd"));
  EXPECT_EQ(source->as_object().size(), 10u);
}

TEST(RecordArgumentTest, RuleIsSentNormalised) {
  auto request = run("save_automation", std::string(R"({"rule":)") + std::string(kRule) +
                                            R"(,"extra":true}})");
  ASSERT_TRUE(request.has_value()) << request.error().message();
  EXPECT_EQ(request->params,
            parse(R"({"rule":{"revision":0,"id":"r1","name":"Run","trigger":"message.received",)"
                  R"("source_id":null,"enabled":true,"executable":"/bin/true","args":["a","","a"],)"
                  R"("timeout_seconds":30}})"));
  EXPECT_EQ(request->expected_revision, std::nullopt);

  auto empty_args = run("save_automation",
                        R"({"rule":{"revision":9,"id":"r","name":"n","trigger":"t",)"
                        R"("source_id":"s","enabled":false,"executable":"x","args":[],)"
                        R"("timeout_seconds":0}})");
  ASSERT_TRUE(empty_args.has_value()) << empty_args.error().message();
  EXPECT_EQ(*empty_args->params.find("rule")->find("args"), Value(domain::json::Array{}));
  EXPECT_EQ(*empty_args->params.find("rule")->find("source_id"), Value("s"));
}

struct RefusedRow {
  std::string_view command;
  std::string_view args;
  std::string_view key;  // the key the error names
};

class RefusedTest : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedTest, RefusesBeforeSending) {
  const RefusedRow& row = GetParam();
  auto request = run(row.command, row.args);
  ASSERT_FALSE(request.has_value()) << row.command << " " << row.args << " was accepted";
  const std::string& text = request.error().message();
  EXPECT_NE(text.find("`" + std::string(row.command) + "`"), std::string::npos) << text;
  EXPECT_NE(text.find("`" + std::string(row.key) + "`"), std::string::npos) << text;
}

const RefusedRow kRefusedRows[] = {
    {"set_muted", R"({"muted":"true"})", "muted"},
    {"set_muted", "{}", "muted"},
    {"set_muted", R"({"muted":null})", "muted"},
    {"job_action", R"({"id":42,"action":"a"})", "id"},
    {"job_action", R"({"id":"j","action":"a","confirm_private":"yes"})", "confirm_private"},
    {"test_connection", R"({"source_id":"s"})", "kind"},
    {"get_message_text", R"({"id":"m","offset":-1,"revision":0})", "offset"},
    {"get_message_text", R"({"id":"m","offset":2.5,"revision":0})", "offset"},
    {"get_message_text", R"({"id":"m","offset":1.0,"revision":0})", "offset"},
    {"get_message_text", R"({"id":"m","offset":1e2,"revision":0})", "offset"},
    {"get_message_text", R"({"id":"m","offset":18446744073709551616,"revision":0})", "offset"},
    {"get_message_events", R"({"id":"m","offset":0,"revision":9223372036854775808})", "revision"},
    {"get_message_events", R"({"id":"m","offset":0,"revision":-9223372036854775809})",
     "revision"},
    {"get_message_events", R"({"id":"m","offset":0})", "revision"},
    // The first failing argument in table order is the one named.
    {"get_message_events", R"({"offset":-1,"revision":0.5})", "id"},
    {"get_message_detail", R"({"id":42})", "id"},
    {"get_messages", "{}", "query"},
    {"prepare_reading_points", R"({"id":"m","retry":"true"})", "retry"},
    {"update_settings", R"({"expected_revision":1})", "patch"},
    {"update_settings", R"({"patch":{},"expected_revision":-1})", "expected_revision"},
    {"update_settings", R"({"patch":{},"expected_revision":1.5})", "expected_revision"},
    {"adopt_legacy_theme", R"({"theme":3})", "theme"},
    {"get_mail_review_items", R"({"id":"r","before":-1})", "before"},
    {"get_mail_review_items", R"({"id":"r","before":1.5})", "before"},
    {"get_mail_review_items", R"({"id":"r","before":4294967296})", "before"},
    {"get_mail_review_body", R"({"id":"r","uid":4294967296})", "uid"},
    {"start_mail_review", "{}", "id"},
    {"cancel_mail_review", "{}", "id"},
    {"reuse_mail_review_results", "{}", "id"},
    {"enqueue_mail_review_summary", "{}", "id"},
    {"mail_setup", R"({"draft":{},"password":"p"})", "draft"},
    {"stop_camera_preview", R"({"session_id":1})", "session_id"},
    {"get_camera_frame", "{}", "session_id"},
    {"create_source", R"({"name":"n"})", "kind"},
    {"rotate_source_token", R"({"id":"s","revision":-1})", "revision"},
    {"rotate_source_token", R"({"id":"s","revision":2.5})", "revision"},
    {"save_notification_apps", R"({"bundle_ids":["a",1]})", "bundle_ids"},
    {"save_notification_apps",
     R"({"bundle_ids":[],"options":{"summary_enabled":true,"sender_only":false,)"
     R"("debounce_enabled":true}})",
     "options"},
    {"save_sms_topics", R"({"source_id":"s","topics":"a"})", "topics"},
    {"save_secret", R"({"name":"k","value":5})", "value"},
    {"save_secret_revision", R"({"name":"k","value":"v"})", "revision"},
    {"remove_secret_revision", R"({"name":"k","revision":1,"expected_origin":7})",
     "expected_origin"},
    {"get_reminders", R"({"limit":4294967296})", "limit"},
    {"get_reminders", R"({"limit":-1})", "limit"},
    {"get_reminders", R"({"limit":10.5})", "limit"},
    {"create_reminder", R"({"text":"t","at":"2026-12-27 10:00"})", "at"},
    {"preview_reminders_from_text", R"({"text":"t","timezone":"UTC","batch_id":"b"})",
     "clarification"},
    {"preview_reminders_from_text", R"({"text":"t","clarification":"","batch_id":"b"})",
     "timezone"},
    {"create_reminder_batch", "{}", "batch"},
    {"update_reminder_plan", R"({"plan":{"id":"p"},"revision":0})", "id"},
    {"update_reminder_plan", R"({"id":"p","plan":{},"revision":-2})", "revision"},
    {"delete_automation", R"({"id":"r","revision":1e3})", "revision"},
    {"get_automation_runs", R"({"cursor":[1,"a","b"]})", "cursor"},
    {"get_automation_runs", R"({"cursor":["a",1]})", "cursor"},
    {"get_automation_runs", R"({"cursor":[1.5,"a"]})", "cursor"},
    {"get_automation_runs", R"({"cursor":[9223372036854775808,"a"]})", "cursor"},
};

INSTANTIATE_TEST_SUITE_P(Commands, RefusedTest, ::testing::ValuesIn(kRefusedRows));

TEST(RecordArgumentTest, RefusesIncompleteRecords) {
  struct Case {
    std::string_view command;
    std::string args;
    std::string_view key;
  };
  const std::string source_without_config =
      R"({"id":"s1","name":"Mail","kind":"mail","enabled":true,"sensitivity":"normal",)"
      R"("summary_enabled":false,"created_at":5})";
  const std::string source_without_created =
      R"({"id":"s1","name":"Mail","kind":"mail","enabled":true,"sensitivity":"normal",)"
      R"("summary_enabled":false,"config":null})";
  const Case cases[] = {
      {"save_source", R"({"source":)" + source_without_config + "}", "source"},
      {"save_source", R"({"source":)" + source_without_created + "}", "source"},
      {"mail_setup", R"({"password":"p","save":true,"draft":)" + source_without_created + "}",
       "draft"},
      {"mail_setup", R"({"password":"p","save":"true","draft":)" + std::string(kSource) + "}}",
       "save"},
      {"mail_setup", R"({"password":"p","draft":)" + std::string(kSource) + "}}", "save"},
      {"save_automation", R"({"rule":{"id":"r","name":"n","trigger":"t","enabled":true,)"
                          R"("executable":"x","timeout_seconds":1}})",
       "rule"},
      {"save_automation", R"({"rule":{"id":"r","name":"n","trigger":"t","enabled":true,)"
                          R"("executable":"x","args":[]}})",
       "rule"},
      {"save_automation", R"({"rule":{"id":"r","name":"n","trigger":"t","enabled":"yes",)"
                          R"("executable":"x","args":[],"timeout_seconds":1}})",
       "rule"},
      {"save_automation", R"({"rule":{"id":"r","name":"n","trigger":"t","enabled":true,)"
                          R"("executable":"x","args":[1],"timeout_seconds":1}})",
       "rule"},
      {"save_automation", R"({"rule":{"id":"r","name":"n","trigger":"t","enabled":true,)"
                          R"("executable":"x","args":[],"timeout_seconds":1.5}})",
       "rule"},
  };
  for (const Case& c : cases) {
    auto request = run(c.command, c.args);
    ASSERT_FALSE(request.has_value()) << c.args;
    EXPECT_NE(request.error().message().find("`" + std::string(c.key) + "`"), std::string::npos)
        << request.error().message();
  }
}

TEST(CommandTableTest, NamesAreUniqueAndNotAPositionalForm) {
  std::set<std::string_view> names;
  std::size_t count = 0;
  for (auto group : {core_commands(), message_commands(), settings_commands(), mail_commands(),
                     camera_commands(), source_commands(), secret_commands(),
                     reminder_commands(), automation_commands()}) {
    for (const ForwardCommand& c : group) {
      names.insert(c.name);
      ++count;
    }
  }
  EXPECT_EQ(names.size(), count);
  // Every name but the eight local ones is a forward.
  EXPECT_EQ(count, 71u);
  EXPECT_EQ(find_forward_command("Set_Muted"), nullptr);
  auto array_args = run("set_muted", "[false]");
  EXPECT_FALSE(array_args.has_value());
}

TEST(SnapshotTest, CapabilitiesAlwaysOfferAgentSetUp) {
  struct Case {
    std::string_view snapshot;
    std::string_view shown;
  };
  const Case cases[] = {
      {"null", R"({"capabilities":{"mcp_setup":true}})"},
      {R"({"settings_revision":3})", R"({"settings_revision":3,"capabilities":{"mcp_setup":true}})"},
      {R"({"capabilities":null})", R"({"capabilities":{"mcp_setup":true}})"},
      {R"({"capabilities":{"mcp_setup":false,"camera":true}})",
       R"({"capabilities":{"mcp_setup":true,"camera":true}})"},
      // Forms the service does not send are left as they are.
      {R"({"capabilities":"x"})", R"({"capabilities":"x"})"},
      {"[1]", "[1]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_mcp_setup(parse(c.snapshot)), parse(c.shown)) << c.snapshot;
  }
}

}  // namespace
}  // namespace vurn::desktop::commands

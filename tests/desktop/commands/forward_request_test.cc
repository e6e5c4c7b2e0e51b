// Every forwarded page command against its row: the name it hands to the
// shared control call, the params (compared whole) and the explicit expected
// revision; and the argument errors that stop a command before it sends.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "desktop/commands.h"
#include "desktop/commands/bodies.h"
#include "desktop/commands/command_rows.h"
#include "desktop/commands/core_commands.h"
#include "desktop/commands/forward_request.h"
#include "domain/json/record.h"

namespace vurn::desktop::commands {
namespace {

using domain::json::Value;
using testing::kRule;
using testing::kSentRows;
using testing::kSource;
using testing::SentRow;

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

TEST(CommandTableTest, EveryCommandOfTheTableHasABody) {
  for (const CommandEntry& entry : command_table()) {
    if (entry.name == "report_operation_failure") continue;  // the synchronous one
    EXPECT_TRUE(entry.body != nullptr || find_body(entry.name) != nullptr) << entry.name;
  }
  EXPECT_EQ(find_body("no_such_command"), nullptr);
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

#include "app/router/operation_target.h"

#include <gtest/gtest.h>

#include "domain/json/record.h"

namespace vurn::app::router {
namespace {

struct Case {
  std::string name;
  std::string params;
  std::string want;  // "kind/id", or "none"
};

TEST(OperationTargetTest, Table) {
  const Case cases[] = {
      {"set_muted", R"({"muted":true})", "settings/singleton"},
      {"clear_history", "{}", "history/singleton"},
      {"configure_history_password", R"({"password":"p"})", "security/history"},
      {"presence_action", R"({"action":"enroll_add"})", "identity/owner"},
      {"presence_action", R"({"action":"verify"})", "none"},
      {"authorize_secret", R"({"name":"summary"})", "credential/summary"},
      {"test_connection", R"({"kind":"mail","source_id":"m1"})", "source/m1"},
      {"test_connection", R"({"kind":"mail"})", "none"},
      {"test_connection", R"({"kind":"tts_openai"})", "credential/tts_openai"},
      {"test_connection", R"({"kind":"calendar_ics"})", "none"},
      {"mail_setup", R"({"draft":{"id":"d1"},"password":"","save":false})", "source/d1"},
      {"save_source", R"({"source":{"id":"s1"}})", "source/s1"},
      {"rotate_source_token", R"({"id":"s2"})", "source/s2"},
      {"plan_mail_review", R"({"source_id":"m2"})", "source/m2"},
      {"save_automation", R"({"rule":{"id":"r1"}})", "automation_rule/r1"},
      {"save_automation", R"({"rule":{"name":"new"}})", "none"},
      {"delete_automation", R"({"id":5})", "none"},
      {"job_action", R"({"id":"j1","action":"play"})", "job/j1"},
      {"recover_mail_summary", R"({"job_id":"j2","event_id":"e"})", "job/j2"},
      {"replay_mail_review_summary", R"({"id":"rv","request_id":"q"})", "mail_review/rv"},
      {"submit_speech", R"({"text":"x"})", "none"},
      {"save_secret", R"({"name":"summary","value":"k"})", "none"},  // no scope given
  };
  for (const Case& c : cases) {
    auto target = operation_target(c.name, *domain::json::parse(c.params), std::nullopt);
    EXPECT_EQ(target ? target->kind + "/" + target->id : "none", c.want) << c.name << " " << c.params;
  }
  const control::ConfigurationScope scope{"credential", "minimax_origin_ab", 2};
  auto credential = operation_target("secrets.remove", *domain::json::parse(R"({"name":"minimax"})"), scope);
  ASSERT_TRUE(credential);
  EXPECT_EQ(credential->id, "minimax_origin_ab");
}

}  // namespace
}  // namespace vurn::app::router

/*
 * Checks two lookups that start from the same action rules: operation_target, which names the item
 * an operation is recorded against, and configuration_scope, which names the item whose revision
 * is checked. Two tables run literal actions through one lookup each. Between them, a loop over
 * the whole action list demands that both lookups name the same item wherever an action has a
 * scope rule. The params of that loop are built from the rule itself, so an action added to the
 * list is covered without a new row here.
 */
#include "app/router/operation_target.h"

#include <gtest/gtest.h>

#include "app/router/action_names.h"

#include "domain/json/record.h"

namespace vurn::app::router {
namespace {

// A row of either table. The name must be a known action and the params must parse as JSON,
// because the loops dereference both results unchecked.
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
    // No scope is passed, so a target that depends on one comes out as "none", as in the
    // save_secret row.
    auto target = operation_target(action_rules(c.name)->target, *domain::json::parse(c.params), std::nullopt);
    EXPECT_EQ(target ? target->kind + "/" + target->id : "none", c.want) << c.name << " " << c.params;
  }
  // With a scope at hand the id comes from the scope and not from the params: the params say
  // "minimax", the target's id is "minimax_origin_ab".
  const control::ConfigurationScope scope{"credential", "minimax_origin_ab", 2};
  auto credential =
      operation_target(action_rules("secrets.remove")->target, *domain::json::parse(R"({"name":"minimax"})"), scope);
  ASSERT_TRUE(credential);
  EXPECT_EQ(credential->id, "minimax_origin_ab");
}

// Params that give a scope rule its item: "x" at its id (a credential's name
// for a credential), with a revision in its record and "save" set.
domain::json::Value params_naming(const control::ScopeRule& rule) {
  namespace json = domain::json;
  const std::string id = rule.kind == control::ConfigurationKind::credential ? "summary" : "x";
  json::Object item{{std::string(rule.id_key), json::Value(id)}};
  json::Object params{{"save", json::Value(true)}};
  // An empty record means that the rule reads its id at the top level of the params. Otherwise the
  // id sits one object deeper: with record "rule" and id key "id" the result is
  // {"rule":{"id":"x","revision":1},"save":true}.
  if (rule.record.empty()) {
    params.insert_or_assign(std::string(rule.id_key), json::Value(id));
  } else {
    item.insert_or_assign("revision", json::Value(std::uint64_t{1}));
    params.insert_or_assign(std::string(rule.record), json::Value(std::move(item)));
  }
  return json::Value(std::move(params));
}

// An action whose revision is checked names, as its operation's target, the
// very item it checks; one that checks the settings revision names the settings.
TEST(OperationTargetTest, EveryRevisionedActionTargetsTheItemItChecks) {
  // Counts the actions that reach the second half of the loop, so that the test cannot pass
  // without having compared a single scope.
  std::size_t scoped = 0;
  for (std::size_t index = 0; index < kActionCount; ++index) {
    const std::string_view name = kActionNames[index];
    const ActionRules& rules = action_rules(index);
    if (is_revision_action(name)) {
      // Empty params and no scope are enough, since this target is the same for any request.
      const auto target = operation_target(rules.target, domain::json::Value(domain::json::Object{}), std::nullopt);
      EXPECT_EQ(target, (OperationTarget{"settings", "singleton"})) << name;
    }
    if (!rules.scope.scoped()) continue;
    ++scoped;
    control::ControlRequest request;
    request.method = std::string(name);
    request.params = params_naming(rules.scope);
    // Equals the revision that params_naming puts into a record.
    request.expected_revision = 1;
    const auto outcome = control::configuration_scope(rules.scope, request);
    // get_if gives null when the variant holds its other outcome, so the assertion below must come
    // before the scope is read.
    const auto* scope = std::get_if<control::ConfigurationScope>(&outcome);
    ASSERT_NE(scope, nullptr) << name;
    const auto target = operation_target(rules.target, request.params, *scope);
    EXPECT_EQ(target, (OperationTarget{scope->kind.text(), scope->id})) << name;
  }
  EXPECT_GT(scoped, 0u);
}

// The conditions of the rows that check a revision only sometimes.
TEST(OperationTargetTest, ScopesFollowTheirActionsRows) {
  const Case cases[] = {
      {"mail_setup", R"({"draft":{"id":"d1","revision":4},"save":true})", "source/d1"},
      {"mail_setup", R"({"draft":{"id":"d1","revision":2},"save":false})", "none"},
      {"save_automation", R"({"rule":{"id":"r1","revision":4}})", "automation_rule/r1"},
      {"save_automation", R"({"rule":{"name":"new"}})", "none"},
      {"save_notification_apps", R"({"bundle_ids":[]})", "none"},
      {"save_notification_apps", R"({"bundle_ids":[],"source_id":"n"})", "source/n"},
      {"save_sms_topics", R"({"topics":[],"source_id":"s"})", "source/s"},
      {"delete_source", R"({"id":"s"})", "source/s"},
      {"rotate_source_token", R"({"id":"s"})", "source/s"},
      {"delete_automation", R"({"id":"r"})", "automation_rule/r"},
      {"secrets.set", R"({"name":"summary","value":"k"})", "credential/summary"},
      {"remove_secret", R"({"name":"tts_openai"})", "credential/tts_openai"},
      {"authorize_secret", R"({"name":"summary"})", "none"},
      {"update_settings", R"({"patch":{}})", "none"},
  };
  for (const Case& c : cases) {
    control::ControlRequest request;
    request.method = c.name;
    request.params = *domain::json::parse(c.params);
    // Sent with every row. It matches the revision inside the records that carry 4; rows such as
    // delete_source name no revision in their params and still get a scope from their id.
    request.expected_revision = 4;
    const auto outcome = control::configuration_scope(action_rules(c.name)->scope, request);
    const auto* scope = std::get_if<control::ConfigurationScope>(&outcome);
    EXPECT_EQ(scope ? scope->kind.text() + "/" + scope->id : "none", c.want) << c.name << " " << c.params;
  }
}

}  // namespace
}  // namespace vurn::app::router

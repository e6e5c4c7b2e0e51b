/*
 * Checks how a scope rule and a request's params turn into the configuration record a request is
 * about, or into a refusal. Rules, params and the expected revision go into configuration_scope,
 * and outcome_text flattens its three possible outcomes into one string that a table row can hold.
 * A second test covers credentials whose scope id depends on a server origin.
 */
#include "control/configuration_scope.h"

#include <gtest/gtest.h>

#include <string>

#include "domain/json/record.h"
#include "domain/minimax/minimax_origin_secret_name.h"

namespace vurn::control {
namespace {

// The parse result is dereferenced unchecked, so params must be valid JSON text.
ControlRequest request(std::string_view params, std::optional<std::uint64_t> expected = {}) {
  ControlRequest r;
  r.params = *json::parse(params);
  r.expected_revision = expected;
  return r;
}

// A scope prints as kind/id@revision, for example "source/m@2", and an error as "code: message".
// "none" means that the request touches no scoped record.
std::string outcome_text(const ScopeOutcome& outcome) {
  if (std::holds_alternative<std::monostate>(outcome)) return "none";
  if (const auto* error = std::get_if<ControlError>(&outcome)) return error->code + ": " + error->message;
  const auto& scope = std::get<ConfigurationScope>(outcome);
  return scope.kind.text() + "/" + scope.id + "@" + std::to_string(scope.revision);
}

using K = ConfigurationKind;
using When = ScopeRule::When;
// The forms the action table's rows take.
constexpr ScopeRule kNone = no_scope();
// Applies when the request saves: the same draft gives no scope with "save":false and source/m@2
// with "save":true.
constexpr ScopeRule kDraft = scope_at(K::source, "draft", "id", When::saving);
constexpr ScopeRule kSourceRecord = scope_at(K::source, "source", "id");
// With an empty record name the id is read from the top level of params instead of from a nested
// object.
constexpr ScopeRule kSourceId = scope_at(K::source, "", "id");
// A request without source_id has no scope here, while the next rule, on the same key, refuses it.
constexpr ScopeRule kSourceOfApps = scope_at(K::source, "", "source_id", When::text_id);
constexpr ScopeRule kSourceOfTopics = scope_at(K::source, "", "source_id");
// A rule with a missing or empty id has no scope and needs no revision.
constexpr ScopeRule kRuleRecord = scope_at(K::automation_rule, "rule", "id", When::named);
constexpr ScopeRule kRuleId = scope_at(K::automation_rule, "", "id");
constexpr ScopeRule kCredential = scope_at(K::credential, "", "name");

struct Case {
  ScopeRule rule;
  std::string params;
  std::optional<std::uint64_t> expected;
  std::string want;
};

TEST(ConfigurationScopeTest, Table) {
  // Expected for ids that are absent, not text or longer than 128 bytes, for params that are null,
  // and for a credential name that is not accepted.
  const std::string id_required = "invalid_params: Configuration ID required";
  // The revision may come from the record or from the request. Two that differ, such as 4 and 5,
  // conflict, and equal ones pass. A record revision of -1 or 1.0 counts as absent, so 1.0 with an
  // expected 7 gives 7, and -1 with nothing else ends in this error. Zero is a valid revision.
  const std::string revision_required =
      "revision_required: Read the configuration and supply its draft revision before saving";
  const Case cases[] = {
      {kNone, R"({"text":"x"})", {}, "none"},
      {kRuleRecord, R"({"rule":{"name":"n"}})", {}, "none"},
      {kRuleRecord, R"({"rule":{"id":""}})", {}, "none"},
      {kRuleRecord, R"({"rule":{"id":"r1"}})", {}, revision_required},
      {kRuleRecord, R"({"rule":{"id":"r1","revision":3}})", {}, "automation_rule/r1@3"},
      {kDraft, R"({"draft":{"id":"m"},"save":false})", {}, "none"},
      {kDraft, R"({"draft":{"id":"m","revision":2},"save":true})", {}, "source/m@2"},
      {kSourceRecord, R"({"source":{"id":"s","revision":4}})", 5, "invalid_params: Conflicting configuration revisions"},
      {kSourceRecord, R"({"source":{"id":"s","revision":5}})", 5, "source/s@5"},
      {kSourceRecord, R"({"source":{"id":"s","revision":5}})", {}, "source/s@5"},
      {kSourceRecord, R"({"source":{"id":"s","revision":-1}})", {}, revision_required},
      {kSourceRecord, R"({"source":{"id":"s","revision":1.0}})", 7, "source/s@7"},
      {kSourceId, R"({"id":")" + std::string(129, 'a') + R"("})", 1, id_required},
      {kSourceId, R"({"id":5})", 1, id_required},
      {kSourceId, R"({"id":")" + std::string(128, 'a') + R"("})", 1, "source/" + std::string(128, 'a') + "@1"},
      {kSourceId, "null", 1, id_required},
      {kCredential, R"({"name":"openai","value":"k"})", 1, id_required},
      {kCredential, R"({"name":"summary","value":"k"})", {}, revision_required},
      {kCredential, R"({"name":"summary"})", 0, "credential/summary@0"},
      {kSourceOfApps, R"({"bundle_ids":[]})", {}, "none"},
      {kSourceOfApps, R"({"bundle_ids":[],"source_id":"n"})", 2, "source/n@2"},
      {kSourceOfTopics, R"({"topics":[]})", 1, id_required},
      {kRuleId, R"({"id":"r"})", 9, "automation_rule/r@9"},
      {kCredential, R"({"name":"minimax","value":"k"})", 1,
       "invalid_params: Matching MiniMax expected_origin required"},
      {kCredential, R"({"name":"minimax_cn","value":"k","expected_origin":"https://api.minimax.io"})", 1,
       "invalid_params: Matching MiniMax expected_origin required"},
      {kCredential, R"({"name":"minimax_custom","value":"k","expected_origin":"not a url"})", 1,
       "invalid_params: Matching MiniMax expected_origin required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_text(configuration_scope(c.rule, request(c.params, c.expected))), c.want)
        << c.rule.record << "." << c.rule.id_key << " " << c.params;
  }
}

TEST(ConfigurationScopeTest, MinimaxKeysAreScopedPerOrigin) {
  // Needs no expected_origin, as this name implies one. In the table, "minimax" with a value but
  // no origin is refused.
  auto cn = configuration_scope(kCredential, request(R"({"name":"minimax_cn","value":"k"})", 3));
  ASSERT_TRUE(std::holds_alternative<ConfigurationScope>(cn));
  EXPECT_EQ(std::get<ConfigurationScope>(cn).id, *domain::minimax_origin_secret_name("https://api.minimaxi.com"));

  auto custom = configuration_scope(
      kCredential, request(R"({"name":"minimax_custom","expected_origin":"https://tts.example.com/v1/t2a_v2"})", 3));
  ASSERT_TRUE(std::holds_alternative<ConfigurationScope>(custom));
  const auto& scope = std::get<ConfigurationScope>(custom);
  EXPECT_EQ(scope.kind, "credential");
  EXPECT_EQ(scope.id, *domain::minimax_origin_secret_name("https://tts.example.com"));
  EXPECT_EQ(scope.revision, 3u);
}

}  // namespace
}  // namespace vurn::control

/*
 * Covers automation rules and the records of their runs. For rules it checks reading and writing,
 * the version digest and the check made on saving; for runs it checks the text form and defaults.
 * Reading is more lenient than saving: a timeout far above the save limit still reads, and
 * validate_automation_rule is what turns it away.
 */
#include "domain/model/automation.h"

#include <gtest/gtest.h>

#include "domain/read_error.h"

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::from_value;
using json::to_text;
using json::to_value;
using testing::text_error;
using testing::value_error;

// Gives a valid rule with revision 0, no source and no arguments. The pinned digests are computed
// from these exact values, so editing one of them changes the digest.
AutomationRule sample_rule() {
  AutomationRule r;
  r.id = "r1";
  r.name = "n";
  r.trigger = "summary.ready";
  r.enabled = true;
  r.executable = "/usr/bin/true";
  r.timeout_seconds = 30;
  return r;
}

TEST(AutomationRuleTest, ReadsAndWritesEveryField) {
  // An unknown key is skipped here, whereas Analysis and Signal reject one. The missing revision
  // and source_id read as 0 and unset.
  auto rule = from_text<AutomationRule>(
      R"({"id":"r1","name":"n","trigger":"summary.ready","enabled":true,)"
      R"("executable":"/usr/bin/true","args":[],"timeout_seconds":30,"unknown":1})");
  ASSERT_TRUE(rule) << rule.error().message();
  EXPECT_EQ(*rule, sample_rule());
  // The defaults are written out in full, revision as 0 and source_id as null, so the text is
  // longer than what was read.
  EXPECT_EQ(to_text(*rule),
            R"({"revision":0,"id":"r1","name":"n","trigger":"summary.ready","source_id":null,)"
            R"("enabled":true,"executable":"/usr/bin/true","args":[],"timeout_seconds":30})");
  EXPECT_EQ(from_value<AutomationRule>(to_value(*rule)).value(), *rule);
  EXPECT_EQ(from_text<AutomationRule>(to_text(*rule)).value(), *rule);

  AutomationRule wide = sample_rule();
  // 4294967296 is 2^32, one more than 32 bits can hold, so a narrower type on the way would lose
  // it.
  wide.timeout_seconds = 4294967296;
  wide.source_id = "s1";
  wide.args = {"--flag", "a b"};
  EXPECT_EQ(from_text<AutomationRule>(to_text(wide)).value(), wide);
  // In the array form revision stands at position 0, before the id, so the leading 7 must land
  // there.
  EXPECT_EQ(from_value<AutomationRule>(
                json::parse(R"([7,"r1","n","summary.ready","s1",true,"/x",["a"],4294967296])").value())
                ->revision,
            7u);
}

TEST(AutomationRuleTest, ReaderErrors) {
  // The timeout must be a non-negative whole number, and args does not accept null in place of an
  // empty list.
  const struct {
    std::string_view text;
    const char* error;
  } cases[] = {
      {R"({"id":"r1","trigger":"t","enabled":true})", "missing field `name`"},
      {R"({"id":"r1","name":"n","trigger":"t","enabled":true,"executable":"/x","args":[],"timeout_seconds":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"r1","name":"n","trigger":"t","enabled":true,"executable":"/x","args":[],"timeout_seconds":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"r1","name":"n","trigger":"t","enabled":true,"executable":"/x","args":null,"timeout_seconds":1})",
       "invalid type: null, expected a sequence"},
      // source_id is optional but not defaulted: its array position must be present.
      {R"([0,"r1","n","t"])", "invalid length 4, expected struct AutomationRule with 9 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<AutomationRule>(c.text), c.error) << c.text;
}

TEST(AutomationRuleTest, VersionIsTheRuleFingerprint) {
  // The digest of ["automation.rule",{...}] with sorted keys and no revision when it is 0.
  EXPECT_EQ(automation_rule_version(sample_rule()).value(),
            "b064c286b63dc46c57ddcaff305e3e64edc2af1837a5302f3b79b8ce9a8bcdd3");
  // A non-zero revision enters the digest, so the same rule at revision 3 has another version.
  AutomationRule revised = sample_rule();
  revised.revision = 3;
  EXPECT_EQ(automation_rule_version(revised).value(),
            "0a08332f2751fc2acc61dba350f37160c9b17f8fcfecf614d0f5513e3fe7f8d2");
  // Switching a rule off also changes its version, so a version identifies the enabled state along
  // with the command.
  AutomationRule disabled = sample_rule();
  disabled.enabled = false;
  EXPECT_NE(automation_rule_version(disabled).value(), automation_rule_version(sample_rule()).value());
}

TEST(AutomationRuleTest, SaveCheck) {
  // One message serves all failures, so the error does not tell which field was wrong.
  const char* kError = "请填写名称、有效事件、脚本绝对路径和 1–120 秒超时";
  EXPECT_TRUE(validate_automation_rule(sample_rule()));
  // A lambda without captures converts to this plain function pointer, so no row can depend on
  // outside state. Each change is applied to a new sample rule, which makes it the sole reason for
  // the outcome. The blank name includes U+3000, the ideographic space, so trimming ASCII spaces
  // alone would let it through; the timeout rows test both sides of 120.
  const struct {
    const char* what;
    void (*change)(AutomationRule&);
    bool ok;
  } cases[] = {
      {"blank name", [](AutomationRule& r) { r.name = " \t\u3000"; }, false},
      {"unknown trigger", [](AutomationRule& r) { r.trigger = "message.sent"; }, false},
      {"each trigger", [](AutomationRule& r) { r.trigger = "presence.returned"; }, true},
      {"relative path", [](AutomationRule& r) { r.executable = "bin/true"; }, false},
      {"no time", [](AutomationRule& r) { r.timeout_seconds = 0; }, false},
      {"longest time", [](AutomationRule& r) { r.timeout_seconds = 120; }, true},
      {"too long", [](AutomationRule& r) { r.timeout_seconds = 121; }, false},
  };
  for (const auto& c : cases) {
    AutomationRule r = sample_rule();
    c.change(r);
    auto checked = validate_automation_rule(r);
    EXPECT_EQ(checked.has_value(), c.ok) << c.what;
    if (!checked) {
      EXPECT_EQ(checked.error().message(), kError) << c.what;
    }
  }
}

TEST(AutomationRunTest, TextFormAndDefaults) {
  // Holds the required keys only. The absent state reads as an empty string, while the other
  // absent values read as unset.
  auto run = from_text<AutomationRun>(
      R"({"id":"u1","rule_id":"r1","rule_name":"n","event":"summary.ready","started_at":5,)"
      R"("success":false,"output":""})");
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->state, "");
  EXPECT_FALSE(run->operation_id || run->event_id || run->rule_version || run->finished_at ||
               run->error);
  // Written fields follow the type's order, with operation_id and state right after id; the
  // to_value form below sorts them by key instead.
  EXPECT_EQ(to_text(*run),
            R"({"id":"u1","operation_id":null,"state":"","event_id":null,"rule_version":null,)"
            R"("rule_id":"r1","rule_name":"n","event":"summary.ready","started_at":5,)"
            R"("finished_at":null,"success":false,"output":"","error":null})");
  EXPECT_EQ(to_text(to_value(*run)),
            R"({"error":null,"event":"summary.ready","event_id":null,"finished_at":null,"id":"u1",)"
            R"("operation_id":null,"output":"","rule_id":"r1","rule_name":"n","rule_version":null,)"
            R"("started_at":5,"state":"","success":false})");

  EXPECT_EQ(text_error<AutomationRun>(
                R"({"id":"u1","rule_id":"r1","rule_name":"n","event":"e","started_at":5,"success":false})"),
            "missing field `output` at line 1 column 85");
  // Positions 1 to 4 are defaulted, so a short array fails at the next required one;
  // finished_at and error must be present.
  EXPECT_EQ(text_error<AutomationRun>(R"(["u1"])"),
            "invalid length 5, expected struct AutomationRun with 13 elements at line 1 column 6");
  // Twelve elements reach finished_at but lack error. That last position may hold null but may not
  // be left out.
  EXPECT_EQ(text_error<AutomationRun>(R"(["u1","u1","failed",null,null,"r1","n","e",5,9,false,"out"])"),
            "invalid length 12, expected struct AutomationRun with 13 elements at line 1 column 59");
}

}  // namespace
}  // namespace vurn::domain::model

/*
 * Checks which JSON shapes the parameter records accept, what they fill in for fields left out,
 * and how method names fall into groups. A record can be read from an object by field name or from
 * an array by position, and the two forms differ in what may be missing. Texts are first parsed as
 * JSON and then read as a record, so a typo in a test shows up apart from a refusal by the record.
 */
#include "app/router/action_params.h"

#include <gtest/gtest.h>

#include <string>

#include "app/router/action_names.h"
#include "domain/json/text_writer.h"

namespace vurn::app::router {
namespace {

namespace json = domain::json;

// Text that is not JSON fails the test here as well as returning false; otherwise a case that
// expects a refusal could pass because of a typo.
template <class T>
bool reads(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value && json::from_value<T>(*value).has_value();
}

// Returns a default record after a refusal, so T needs a default constructor and the caller's own
// checks still run.
template <class T>
T read(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  auto record = json::from_value<T>(*value);
  EXPECT_TRUE(record) << text;
  return record ? *record : T{};
}

struct Case {
  std::string_view params;
  bool accepted;
};

// The reader is reads<T> for one record type. A wrong case does not stop the others, and the
// record name and text identify it.
void expect_cases(const char* record, auto reader, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(reader(c.params), c.accepted) << record << " " << c.params;
  }
}

TEST(ActionParamsTest, SetMutedTakesOneBooleanByNameOrPosition) {
  // Nothing is converted: 1 and the string "true" are not booleans. The array form must hold
  // exactly one element.
  expect_cases("MutedParams", reads<MutedParams>,
               {
                   {"null", false},  // the dispatcher turns null into {}, which lacks muted
                   {"{}", false},
                   {R"({"muted":true})", true},
                   {R"({"muted":true,"extra":1})", false},
                   {R"({"Muted":true})", false},
                   {R"({"muted":"true"})", false},
                   {R"({"muted":1})", false},
                   {R"({"muted":null})", false},
                   {"[true]", true},
                   {"[]", false},
                   {"[true,false]", false},
                   {R"("true")", false},
               });
  EXPECT_TRUE(read<MutedParams>("[true]").muted);
}

TEST(ActionParamsTest, RecordWithoutFieldsTakesOnlyEmptyForms) {
  expect_cases("NoParams", reads<NoParams>,
               {{"{}", true}, {"[]", true}, {R"({"x":1})", false}, {"[1]", false}, {R"("x")", false},
                {"null", false}});
}

TEST(ActionParamsTest, OptionalDefaultedAndLeftOffFields) {
  // expected_origin may be left off the end of the array form.
  EXPECT_EQ(read<SecretValueParams>(R"(["summary","k"])").expected_origin, std::nullopt);
  EXPECT_EQ(read<SecretNameParams>(R"(["summary"])").name, "summary");
  EXPECT_TRUE(reads<SecretNameParams>(R"({"name":"summary","expected_origin":null})"));

  // A null suits offset, which is optional, but not include_plans, which has a default instead.
  // The limit 4294967296 is 2^32, one more than 32 unsigned bits can hold, and 5.0 is refused
  // although it is whole. By position two values are enough but one is not, while by name all may
  // be missing.
  expect_cases("ReminderQuery", reads<ReminderQuery>,
               {{"{}", true},
                {R"({"include_plans":null})", false},
                {R"({"offset":null})", true},
                {R"({"limit":4294967296})", false},
                {R"({"limit":5.0})", false},
                {R"({"limit":-1})", false},
                {"[0,10]", true},
                {"[0]", false}});
  const auto empty = read<ReminderQuery>("{}");
  EXPECT_EQ(empty.offset, std::nullopt);
  EXPECT_EQ(empty.limit, std::nullopt);
  EXPECT_FALSE(empty.include_plans);

  EXPECT_EQ(read<ReminderTextParams>(R"({"text":"a","timezone":"UTC","batch_id":"b"})").clarification, "");
  // By name clarification may be left out, but by position it must keep its place: three values
  // are refused, and four with an empty string in second place are accepted.
  expect_cases("ReminderTextParams", reads<ReminderTextParams>,
               {{R"({"text":"a","clarification":null,"timezone":"UTC","batch_id":"b"})", false},
                {R"(["a","UTC","b"])", false},
                {R"(["a","","UTC","b"])", true}});

  // Here even optional fields need their place in the array, so two nulls have to follow the id
  // and the action.
  expect_cases("JobActionParams", reads<JobActionParams>,
               {{R"({"id":"j","action":"play","confirm_private":null})", true},
                {R"({"id":"j","action":"play","confirm_private":"yes"})", false},
                {R"(["j","play"])", false},
                {R"(["j","play",null,null])", true}});

  // The cursor is a pair of an integer and a string; a shorter, longer or differently typed array
  // is refused.
  expect_cases("AutomationRunsParams", reads<AutomationRunsParams>,
               {{R"({"cursor":[5,"r1"]})", true},
                {R"({"cursor":[5]})", false},
                {R"({"cursor":[5,"r1","x"]})", false},
                {R"({"cursor":[5,6]})", false}});

  // A null patch is a value, a missing one is an error.
  expect_cases("PatchParams", reads<PatchParams>, {{R"({"patch":null})", true}, {"{}", false}});
}

TEST(ActionParamsTest, MethodRecords) {
  expect_cases("OperationQuery", reads<OperationQuery>,
               {{"{}", true}, {"[]", true}, {R"({"limit":50})", true}, {R"({"limit":null})", false},
                {R"({"limit":-1})", false}, {"null", false}, {R"({"before":null,"state":null})", true}});
  EXPECT_EQ(read<OperationQuery>("[]").limit, 50u);
  EXPECT_EQ(read<OperationQuery>(R"({"state":"running"})").state, "running");

  // Unlike OperationQuery, this record refuses an empty array although it accepts an empty object.
  expect_cases("MessageQuery", reads<MessageQuery>, {{"null", false}, {"{}", true}, {"[]", false}});

  // The signal is written out from a default one, so this test need not change when its fields do.
  const std::string signal = json::to_text(json::to_value(model::Signal{}));
  EXPECT_TRUE(reads<AgentDelivery>(R"({"signal":)" + signal + "}"));
  EXPECT_FALSE(reads<AgentDelivery>(R"({"signal":)" + signal + R"(,"x":1})"));
  EXPECT_FALSE(reads<AgentDelivery>("[" + signal + "]"));
  EXPECT_TRUE(reads<AgentDelivery>("[" + signal + ",null]"));
}

TEST(ActionNamesTest, ListAndGroups) {
  const auto names = method_list();
  // The sizes and the two ends are fixed numbers and names, so adding or removing a method means
  // changing them here too.
  ASSERT_EQ(names.size(), 96u);
  EXPECT_EQ(names.front(), "set_muted");
  EXPECT_EQ(names.back(), "automations.run");
  EXPECT_EQ(action_names().size(), 67u);

  EXPECT_TRUE(is_action_name("secrets.set"));
  EXPECT_FALSE(is_action_name("Set_muted"));
  EXPECT_FALSE(is_action_name("get_"));
  EXPECT_TRUE(is_read_action("get_snapshot"));
  EXPECT_TRUE(is_read_action("preview_reminder_batch"));
  // The bare prefix is not a read action, and preview_reminder_batch is one without having that
  // prefix, so the prefix alone does not decide.
  EXPECT_FALSE(is_read_action("get_"));
  EXPECT_FALSE(is_read_action("create_reminder_batch"));
  EXPECT_TRUE(is_session_action("set_muted"));
  EXPECT_FALSE(is_session_action("submit_speech"));
  EXPECT_TRUE(bypasses_request_key("stop_camera_preview"));
  EXPECT_TRUE(is_revision_action("adopt_legacy_theme"));
}

}  // namespace
}  // namespace vurn::app::router

/*
 * Runs the reminder endpoints end to end for two sources, each with a token of its own. A batch is
 * posted, `ids` takes the plan ids from the reply, and `act` uses them to pause, resume or cancel
 * a plan, with the plan's revision showing whether anything changed. Refusals are compared by
 * status and text, and the count kept by `core_` shows whether a request announced a change.
 */
#include "integrations/api/reminder_endpoints.h"

#include "integrations/api/api_fixture.h"
#include "platform/clock/wall_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::integrations::api {
namespace {

using testing::ApiTest;
using testing::error_body;
using testing::json_request;
using testing::kOtherToken;
namespace json = domain::json;

// One plan repeats daily and names one of its times through the anchor `evening`; the other is due
// once, in 2099, so that it still has a future time when the test runs.
constexpr const char* kBatch =
    R"({"version":1,"batch_id":"b1","anchors":{"evening":"20:30"},"plans":[)"
    R"({"key":"pills","title":"吃药","text":"该吃药了","schedule":{"kind":"daily","timezone":"Asia/Shanghai",)"
    R"("starts_on":"2026-01-01","times":["@evening","08:00"]}},)"
    R"({"key":"tea","title":"Tea","text":"Tea time","schedule":{"kind":"once","at":"2099-01-01T08:00:00+08:00"}}]})";
// The same batch: keys in another order, other white space.
constexpr const char* kSameBatch =
    R"({ "plans" : [ { "schedule": {"times":["@evening","08:00"],"starts_on":"2026-01-01","timezone":"Asia/Shanghai",)"
    R"("kind":"daily"}, "text":"该吃药了", "title":"吃药", "key":"pills" },)"
    "\n"
    R"({"schedule":{"at":"2099-01-01T08:00:00+08:00","kind":"once"},"title":"Tea","key":"tea","text":"Tea time"}],)"
    R"( "anchors":{"evening":"20:30"}, "batch_id":"b1", "version":1 })";

class ReminderEndpointsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    add_source(testing::webhook_source("other"), kOtherToken);
    start_server();
  }
  json::Value parsed(const testing::Reply& reply) {
    auto value = json::parse(reply.body);
    EXPECT_TRUE(value) << reply.body;
    return value.value_or(json::Value());
  }
  // Plan ids in the order of the reply, for a created batch and for the list alike, as both carry
  // `plans`.
  std::vector<std::string> ids(const testing::Reply& reply) {
    std::vector<std::string> out;
    const json::Value body = parsed(reply);
    for (const json::Value& plan : body.as_object().at("plans").as_array()) {
      out.push_back(plan.as_object().at("id").as_string());
    }
    return out;
  }
  testing::Reply act(const std::string& id, const std::string& body, const std::string& token = testing::kToken) {
    return post("/v1/reminders/" + id + "/action", body, json_request(token));
  }
  // Folds either outcome into one string, so that a table needs a single expected value: "2" for a
  // success at revision 2, or the status, a space and the body for a refusal.
  static std::string revision(const testing::Reply& reply) {
    if (reply.status != 200) return std::to_string(reply.status) + " " + reply.body;
    return std::to_string(json::parse(reply.body)->as_object().at("revision").as_unsigned());
  }
};

TEST_F(ReminderEndpointsTest, ABatchIsCreatedOncePerBatchId) {
  const auto created = post("/v1/reminders/batch", kBatch);
  ASSERT_EQ(created.status, 201) << created.body;
  const json::Value body = parsed(created);
  const json::Array& plans = body.as_object().at("plans").as_array();
  ASSERT_EQ(plans.size(), 2u);
  const json::Object& daily = plans[0].as_object();
  // `@evening` is replaced by its anchor, 20:30, and the times are sorted: 08:00 was sent second
  // and comes first.
  EXPECT_EQ(json::to_text(daily.at("schedule").as_object().at("times")), R"(["08:00","20:30"])");
  EXPECT_TRUE(daily.at("next_at").is_number());
  EXPECT_EQ(daily.at("source_id").as_string(), "hook");
  std::vector<std::string> keys;
  for (const auto& [key, value] : daily) keys.push_back(key);
  // The exact set of fields and their order, so a field added to the reply must be added here.
  EXPECT_EQ(keys, (std::vector<std::string>{"cancelled", "created_at", "emitted", "end", "id", "key", "next_at",
                                            "paused", "revision", "schedule", "source_id", "text", "title"}));
  const int changes = core_->changes();

  const auto again = post("/v1/reminders/batch", kSameBatch);
  EXPECT_EQ(again.status, 201) << again.body;
  // Sameness goes by content: another key order and other white space bring back the first ids and
  // no conflict.
  EXPECT_EQ(ids(again), ids(created));

  std::string changed = kBatch;
  changed.replace(changed.find("Tea time"), 8, "Tea now!");
  const auto conflict = post("/v1/reminders/batch", changed);
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body, error_body("IDEMPOTENCY_CONFLICT: 同一 batch_id 的内容已改变"));
  // Plus one for the accepted repeat, which does announce a change.
  EXPECT_EQ(core_->changes(), changes + 1);  // the refusal announced nothing

  const auto past = post("/v1/reminders/batch",
                         R"({"version":1,"batch_id":"b2","plans":[{"key":"t","title":"Tea","text":"x",)"
                         R"("schedule":{"kind":"once","at":"2001-01-01T08:00:00Z"}}]})");
  EXPECT_EQ(past.status, 400);
  EXPECT_EQ(past.body, error_body("“Tea”没有未来的提醒时间，请检查开始和结束条件"));
  // JSON that lacks needed keys is a 422, while the complete batch above, whose time has passed,
  // is a 400.
  EXPECT_EQ(post("/v1/reminders/batch", R"({"version":1})").status, 422);
}

TEST_F(ReminderEndpointsTest, ABatchNotesTheSourcesLastDeliveryAndIsKeptWhenThatWriteFails) {
  const std::int64_t before = platform::unix_now_ms();
  ASSERT_EQ(post("/v1/reminders/batch", kBatch).status, 201);
  EXPECT_GE(std::stoll(query<std::string>("SELECT value FROM meta WHERE key='source_last_received:hook'")), before);

  // `other` has no record yet, so its first one has to be inserted and this one trigger is enough.
  // The batch id was used by `hook` already, but under another source it makes a new batch.
  exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON meta WHEN NEW.key LIKE 'source_last_received:%' "
       "BEGIN SELECT RAISE(ABORT,'refused'); END;");
  const auto created = post("/v1/reminders/batch", kBatch, json_request(kOtherToken));
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM reminder_plans WHERE source_id='other'"), 2);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM meta WHERE key='source_last_received:other'"), 0);
}

TEST_F(ReminderEndpointsTest, ACallerSeesAndActsOnItsOwnPlansOnly) {
  const auto ours = ids(post("/v1/reminders/batch", kBatch));
  const auto theirs = ids(post("/v1/reminders/batch", kBatch, json_request(kOtherToken)));
  ASSERT_EQ(ours.size(), 2u);
  ASSERT_EQ(theirs.size(), 2u);
  EXPECT_NE(ours, theirs);

  // Cancelling the first plan turns the order round: the list below puts it after the one that
  // still has a time.
  ASSERT_EQ(revision(act(ours[0], R"({"action":"cancel"})")), "2");
  const auto listed = get("/v1/reminders");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(ids(listed), (std::vector<std::string>{ours[1], ours[0]}));  // the timed plan first

  struct Case {
    const char* name;
    std::string id;
    std::string body;
    std::string token;
    std::string expected;
  };
  const std::string invalid = "400 " + error_body("计划操作无效");
  // The rows run in order and build on one another: pause takes the second plan to revision 2,
  // resume to 3, cancel to 4, and a repeated action leaves the number as it is. Ownership is
  // checked before the action, since `nonsense` on another source's plan is refused for the plan
  // and not for the action.
  const std::vector<Case> cases = {
      {"pause", ours[1], R"({"action":"pause"})", testing::kToken, "2"},
      {"pause again", ours[1], R"({"action":"pause"})", testing::kToken, "2"},
      {"resume", ours[1], R"({"action":"resume"})", testing::kToken, "3"},
      {"resume again", ours[1], R"({"action":"resume"})", testing::kToken, "3"},
      {"cancel", ours[1], R"({"action":"cancel"})", testing::kToken, "4"},
      {"cancel again", ours[1], R"({"action":"cancel"})", testing::kToken, "4"},
      {"pause a cancelled plan", ours[1], R"({"action":"pause"})", testing::kToken, invalid},
      {"a number", theirs[0], R"({"action":1})", kOtherToken, invalid},
      {"an array", theirs[0], "[]", kOtherToken, invalid},
      {"no action", theirs[0], "{}", kOtherToken, invalid},
      {"an unknown id", "00000000-0000-4000-8000-000000000000", R"({"action":"pause"})", testing::kToken,
       "400 " + error_body("Query returned no rows")},
      {"another source's plan", theirs[0], R"({"action":"nonsense"})", testing::kToken,
       "400 " + error_body("此计划不属于当前来源")},
  };
  for (const Case& c : cases) EXPECT_EQ(revision(act(c.id, c.body, c.token)), c.expected) << c.name;

  EXPECT_EQ(act(theirs[0], "{").status, 400);
  auto plain = json_request();
  // Relies on the content type being the last header in what `json_request` returns.
  plain.back().value = "text/plain";
  EXPECT_EQ(post("/v1/reminders/" + theirs[0] + "/action", R"({"action":"pause"})", plain).status, 415);
  EXPECT_EQ(get("/v1/reminders/batch").status, 405);
  EXPECT_EQ(get("/v1/reminders", {}).status, 401);
}

}  // namespace
}  // namespace vurn::integrations::api

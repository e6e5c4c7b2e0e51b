/*
 * Checks the two stages a control request passes: decode_request turns text into a ControlRequest
 * or refuses its shape, and validate_request then judges the values of a decoded one. A fractional
 * id, for instance, is a matter for the second stage. The remaining tests fix the class a method
 * name is given and the exact text of the responses.
 */
#include "control/request.h"

#include <gtest/gtest.h>

#include <string>

#include "domain/json/text_writer.h"

namespace vurn::control {
namespace {

// Nests depth - 1 arrays inside the object: nested(3) ends in "params":[[]]}. The depth must be at
// least 2, since 1 would leave params without a value and the text would fail as bad JSON,
// whatever its nesting.
std::string nested(int depth) {
  // The request object is the first level.
  return R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

TEST(DecodeRequestTest, AcceptsTheSixKeysAndDefaultsTheOptionalOnes) {
  auto minimal = decode_request(R"( {"method":"a.b","id":"x","jsonrpc":"2.0"} )");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->method, "a.b");
  EXPECT_EQ(minimal->id, json::Value("x"));
  EXPECT_TRUE(minimal->params.is_null());
  EXPECT_FALSE(minimal->request_key);
  EXPECT_FALSE(minimal->expected_revision);

  // The revision is the largest unsigned 64-bit number. Reading it through a double would round it
  // to 2^64, so this also shows that it is kept as an integer.
  auto full = decode_request(
      R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"a":1},"request_key":"k","expected_revision":18446744073709551615})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->request_key, "k");
  EXPECT_EQ(full->expected_revision, 18446744073709551615u);
  // An explicit null counts as an absent key for both optional fields.
  auto null_key = decode_request(R"({"jsonrpc":"2.0","id":1,"method":"m","request_key":null,"expected_revision":null})");
  ASSERT_TRUE(null_key);
  EXPECT_FALSE(null_key->request_key);
  EXPECT_FALSE(null_key->expected_revision);
}

TEST(DecodeRequestTest, Refusals) {
  // Covers unknown, repeated and wrongly cased keys, wrong types, each missing required key, text
  // after the object, and input that is no object at all.
  const char* cases[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"m","extra":1})",
      R"({"jsonrpc":"2.0","id":1,"method":"m","Method":"m"})",
      R"({"jsonrpc":"2.0","id":1,"method":"m","id":2})",
      R"({"jsonrpc":"2.0","id":1,"method":"m","expected_revision":-1})",
      R"({"jsonrpc":"2.0","id":1,"method":"m","expected_revision":1.5})",
      R"({"jsonrpc":"2.0","id":1,"method":"m","request_key":5})",
      R"({"jsonrpc":2,"id":1,"method":"m"})",
      R"({"jsonrpc":"2.0","id":1,"method":null})",
      R"({"id":1,"method":"m"})",
      R"({"jsonrpc":"2.0","method":"m"})",
      R"({"jsonrpc":"2.0","id":1})",
      R"({"jsonrpc":"2.0","id":1,"method":"m"} x)",
      R"({"jsonrpc":"2.0","id":1,"method":"m"}{})",
      R"([1])",
      R"(not json)",
  };
  for (const char* text : cases) EXPECT_FALSE(decode_request(text)) << text;
}

TEST(DecodeRequestTest, NestingUpTo128LevelsIsRead) {
  // 128 levels are the object and 127 arrays; one more array is refused.
  EXPECT_TRUE(decode_request(nested(128)));
  EXPECT_FALSE(decode_request(nested(129)));
}

ControlRequest valid() { return *decode_request(R"({"jsonrpc":"2.0","id":1,"method":"m"})"); }

TEST(ValidateRequestTest, RulesAfterDecoding) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(ControlRequest&);
    bool ok;
  };
  // Lengths are tried on both sides of the limit, 128 and 129. The bytes C2 85 are the UTF-8 form
  // of the control character U+0085, refused like tab and DEL, while the three bytes of "method
  // non-ASCII" form an ordinary character and pass.
  const Case cases[] = {
      {"valid", [](ControlRequest&) {}, true},
      {"id -3", [](ControlRequest& r) { r.id = json::Value(-3); }, true},
      {"id string", [](ControlRequest& r) { r.id = json::Value("x"); }, true},
      {"id 1.5", [](ControlRequest& r) { r.id = json::Value(1.5); }, false},
      {"id null", [](ControlRequest& r) { r.id = json::Value(); }, false},
      {"id true", [](ControlRequest& r) { r.id = json::Value(true); }, false},
      {"id object", [](ControlRequest& r) { r.id = json::Value(json::Object{}); }, false},
      {"version", [](ControlRequest& r) { r.jsonrpc = "2"; }, false},
      {"method 128", [](ControlRequest& r) { r.method = std::string(128, 'm'); }, true},
      {"method 129", [](ControlRequest& r) { r.method = std::string(129, 'm'); }, false},
      {"method empty", [](ControlRequest& r) { r.method.clear(); }, false},
      {"method tab", [](ControlRequest& r) { r.method = "a\tb"; }, false},
      {"method C1", [](ControlRequest& r) { r.method = "a\xC2\x85"; }, false},
      {"method DEL", [](ControlRequest& r) { r.method = "a\x7F"; }, false},
      {"method non-ASCII", [](ControlRequest& r) { r.method = "\xE4\xBD\xA0"; }, true},
      {"params object", [](ControlRequest& r) { r.params = json::Value(json::Object{}); }, true},
      {"params array", [](ControlRequest& r) { r.params = json::Value(json::Array{}); }, false},
      {"params string", [](ControlRequest& r) { r.params = json::Value("p"); }, false},
      {"key 128", [](ControlRequest& r) { r.request_key = std::string(128, 'k'); }, true},
      {"key 129", [](ControlRequest& r) { r.request_key = std::string(129, 'k'); }, false},
      {"key empty", [](ControlRequest& r) { r.request_key = ""; }, false},
      {"key newline", [](ControlRequest& r) { r.request_key = "a\n"; }, false},
  };
  for (const auto& c : cases) {
    // A fresh request for each case, so one change cannot decide the result of the next.
    ControlRequest r = valid();
    c.change(r);
    EXPECT_EQ(validate_request(r), c.ok) << c.name;
  }
}

TEST(RequestClassTest, PriorityAndPreviewMethods) {
  for (const char* m : {"set_muted", "lock_history", "service.stop", "player_action", "gui.heartbeat",
                        "operations.cancel", "stop_camera_preview"}) {
    EXPECT_EQ(request_class(m), RequestClass::priority) << m;
  }
  EXPECT_EQ(request_class("preview.frame"), RequestClass::preview_frame);
  EXPECT_EQ(request_class("service.status"), RequestClass::general);
  // Names are matched with their case: a capital S loses the priority class.
  EXPECT_EQ(request_class("Set_muted"), RequestClass::general);
}

TEST(ResponseFormTest, KeysInAscendingOrder) {
  EXPECT_EQ(json::to_text(error_response(json::Value(1), "unauthenticated", "Local credentials required")),
            R"({"error":{"code":"unauthenticated","message":"Local credentials required"},"id":1,"jsonrpc":"2.0"})");
  // The result is built with z before b, yet b is written first, so the order holds inside nested
  // objects too and does not depend on insertion.
  EXPECT_EQ(json::to_text(result_response(json::Value("a"), json::Value(json::Object{{"z", 1}, {"b", 2}}))),
            R"({"id":"a","jsonrpc":"2.0","result":{"b":2,"z":1}})");
}

}  // namespace
}  // namespace vurn::control

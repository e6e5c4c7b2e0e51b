// The request router against the running service: the real vurn-service as a
// child process, reached through the control client over its socket.

#include <gtest/gtest.h>

#include <string>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/running_service.h"

namespace vurn::service {
namespace {

namespace json = domain::json;

class RouterServiceTest : public vurn::testing::RunningServiceTest {};

TEST_F(RouterServiceTest, AnswersThroughTheControlClientAndStopsOnRequest) {
  auto service = start(true);
  const auto answers = call({{"actions.list"},
                             {"service.status"},
                             {"update_settings", R"({"patch":{}})"},
                             {"presence_action", R"({"action":"check"})", "k1"},
                             {"service.stop"}});
  ASSERT_EQ(answers.size(), 5u) << answers.at(0);

  auto names = json::parse(answers[0].substr(3));
  ASSERT_TRUE(names && names->is_array()) << answers[0];
  ASSERT_EQ(names->as_array().size(), 96u);
  EXPECT_EQ(names->as_array().front(), json::Value("set_muted"));
  EXPECT_EQ(names->as_array().back(), json::Value("automations.run"));

  auto status = json::parse(answers[1].substr(3));
  ASSERT_TRUE(status && status->is_object()) << answers[1];
  EXPECT_EQ(*status->find("protocol"), json::Value(1));
  EXPECT_EQ(*status->find("workers_enabled"), json::Value(true));
  EXPECT_EQ(json::to_text(*status->find("unavailable")), R"(["windows_installation","windows_native_acceptance"])");
  // Key-sorted: the text of the parsed object is the text that was sent.
  EXPECT_EQ(answers[1], "ok " + json::to_text(*status));

  EXPECT_EQ(answers[2], "revision_required: Read settings and supply expected_revision before saving");
  // An action name presence_action does not know fails in its handler.
  EXPECT_EQ(answers[3], "action_failed: Action failed; inspect redacted service diagnostics");
  EXPECT_EQ(answers[4], R"(ok {"state":"stopping"})");

  EXPECT_EQ(service->wait(std::chrono::seconds(15)), 0) << service->err();
  const std::string text = log();
  ASSERT_FALSE(text.empty());
  const auto last_line = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_NE(last_line.find("SERVICE_STOP_COMPLETE"), std::string::npos) << last_line;
}

TEST_F(RouterServiceTest, WithoutWorkersTheStatusSaysSo) {
  auto service = start(false);
  const auto answers = call({{"service.status"}, {"service.stop"}});
  ASSERT_EQ(answers.size(), 2u) << answers.at(0);
  EXPECT_NE(answers[0].find(R"("workers_enabled":false)"), std::string::npos) << answers[0];
  EXPECT_EQ(service->wait(std::chrono::seconds(15)), 0) << service->err();
}

}  // namespace
}  // namespace vurn::service

// The playback and speech actions against the running service, through the
// control client: request keys, the operation answer and its replay, and a
// failing action's protocol error.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "storage/sqlite/connection.h"
#include "support/running_service.h"

namespace vurn::service {
namespace {

namespace json = domain::json;

class PlaybackServiceTest : public vurn::testing::RunningServiceTest {};

TEST_F(PlaybackServiceTest, TypedSpeechRunsOncePerRequestKey) {
  auto service = start(false);
  // The calls take one key through its whole life: no key at all, first use, the same key with the
  // same text, then the same key with another text. The failing player action has a key of its
  // own, so its error cannot be a key conflict.
  const auto answers = call({{"submit_speech", R"({"text":"你好"})"},
                             {"submit_speech", R"({"text":"你好"})", "k1"},
                             {"submit_speech", R"({"text":"你好"})", "k1"},
                             {"submit_speech", R"({"text":"再见"})", "k1"},
                             {"player_action", R"({"action":"Pause"})", "k2"},
                             {"service.stop"}});
  ASSERT_EQ(answers.size(), 6u) << (answers.empty() ? "" : answers[0]);
  EXPECT_EQ(answers[0], "request_key_required: Stable request key required for this action");

  // Drops the leading "ok " to leave the JSON. An error answer does not parse as an object, so the
  // next assertion stops the test and prints it.
  auto first = json::parse(answers[1].substr(3));
  ASSERT_TRUE(first && first->is_object()) << answers[1];
  const json::Value* operation = first->find("operation");
  // A hard assertion, because the following lines dereference the pointer.
  ASSERT_NE(operation, nullptr) << answers[1];
  EXPECT_EQ(*operation->find("state"), json::Value("succeeded")) << answers[1];
  const json::Value* job = first->find("value");
  ASSERT_NE(job, nullptr) << answers[1];
  EXPECT_EQ(*job->find("kind"), json::Value("speak"));
  EXPECT_EQ(*job->find("source_id"), json::Value("local-ui"));
  EXPECT_EQ(*job->find("text"), json::Value("你好"));

  auto again = json::parse(answers[2].substr(3));
  ASSERT_TRUE(again && again->is_object()) << answers[2];
  // The repeated request answers with the first operation's id instead of starting another, and
  // says that the result itself is not sent again.
  EXPECT_EQ(*again->find("operation")->find("id"), *operation->find("id")) << answers[2];
  EXPECT_EQ(*again->find("result_available"), json::Value(false)) << answers[2];
  EXPECT_EQ(answers[3], "request_key_conflict: Request key was already used with different parameters");
  EXPECT_EQ(answers[4], "action_failed: Action failed; inspect redacted service diagnostics");
  EXPECT_EQ(answers[5], R"(ok {"state":"stopping"})");
  // The database is opened after the process has ended, so the count is taken when the service can
  // no longer write.
  ASSERT_EQ(service->wait(std::chrono::seconds(15)), 0) << service->err();

  auto db = storage::sqlite::Connection::open(std::filesystem::path(data()) / "vurn.sqlite");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  auto speak_jobs = db->query_row<std::int64_t>(
      "SELECT COUNT(*) FROM jobs WHERE json_extract(data,'$.kind')='speak'");
  ASSERT_TRUE(speak_jobs.has_value()) << speak_jobs.error().message();
  // Four submissions leave one job: the missing key, the replay and the conflict created none.
  EXPECT_EQ(*speak_jobs, 1);
}

}  // namespace
}  // namespace vurn::service

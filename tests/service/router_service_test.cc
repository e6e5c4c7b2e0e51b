// The request router against the running service: the real vurn-service as a
// child process, reached through the control client over its socket.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/running_service.h"

namespace vurn::service {
namespace {

namespace json = domain::json;

class RouterServiceTest : public vurn::testing::RunningServiceTest {};

// A temporary folder with a long name (as CI's may be): the fixtures' own
// folders are made under it.
class LongTemporaryFolderTest : public vurn::testing::RunningServiceTest {
 protected:
  static void SetUpTestSuite() {
    // Stays empty when the variable was unset, so teardown can tell that apart from an empty
    // value.
    if (const char* before = std::getenv("TMPDIR")) before_ = before;
    // Made under the current temporary folder before the variable is changed, since the new value
    // is this folder's own path.
    long_ = std::make_unique<vurn::testing::TempDir>(std::filesystem::temp_directory_path(),
                                                     "a-temporary-folder-with-a-name-long-enough-to-matter-");
    ::setenv("TMPDIR", long_->path().c_str(), 1);
  }
  // Restores the variable before removing the folder, so it does not name a deleted path.
  static void TearDownTestSuite() {
    if (before_) {
      ::setenv("TMPDIR", before_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    long_.reset();
  }
  static inline std::optional<std::string> before_;
  static inline std::unique_ptr<vurn::testing::TempDir> long_;
};

// A Unix socket address has room for a path of only about a hundred bytes, so a socket path built
// under a folder this long may not fit. An answered status request shows that the service can
// still be reached.
TEST_F(LongTemporaryFolderTest, TheServiceStillServesItsSocket) {
  // Checks the premise first: if the data folder were not under the long one, the rest would pass
  // without testing anything.
  ASSERT_TRUE(data().starts_with(long_->path().string())) << data();
  auto service = start(false);
  ASSERT_TRUE(service->running()) << service->err();
  const auto answers = call({{"service.status"}, {"service.stop"}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].starts_with("ok ")) << answers[0];
  // Exit code 0 within the limit means an orderly stop; an end by signal or a hang fails here.
  EXPECT_EQ(service->wait(std::chrono::seconds(15)), 0) << service->err();
}

TEST_F(RouterServiceTest, AnswersThroughTheControlClientAndStopsOnRequest) {
  // Started with workers, which the status below reports as `workers_enabled` true.
  auto service = start(true);
  const auto answers = call({{"actions.list"},
                             {"service.status"},
                             {"update_settings", R"({"patch":{}})"},
                             {"presence_action", R"({"action":"check"})", "k1"},
                             {"service.stop"}});
  ASSERT_EQ(answers.size(), 5u) << answers.at(0);

  auto names = json::parse(answers[0].substr(3));
  ASSERT_TRUE(names && names->is_array()) << answers[0];
  // Pins the number of actions and both ends of the list, so adding, removing or moving an action
  // at either end has to be reflected here.
  ASSERT_EQ(names->as_array().size(), 96u);
  EXPECT_EQ(names->as_array().front(), json::Value("set_muted"));
  EXPECT_EQ(names->as_array().back(), json::Value("automations.run"));

  auto status = json::parse(answers[1].substr(3));
  ASSERT_TRUE(status && status->is_object()) << answers[1];
  EXPECT_EQ(*status->find("protocol"), json::Value(1));
  EXPECT_EQ(*status->find("workers_enabled"), json::Value(true));
  EXPECT_EQ(json::to_text(*status->find("unavailable")), "[]");
  EXPECT_EQ(json::to_text(*status->find("stand_ins")),
            R"({"windows_installation":"systemd_user_unit","windows_native_acceptance":"linux_native_layer"})");
  // Key-sorted: the text of the parsed object is the text that was sent.
  EXPECT_EQ(answers[1], "ok " + json::to_text(*status));

  // An empty patch is refused as well: the missing revision is reported even though nothing would
  // change.
  EXPECT_EQ(answers[2], "revision_required: Read settings and supply expected_revision before saving");
  // An action name presence_action does not know fails in its handler.
  EXPECT_EQ(answers[3], "action_failed: Action failed; inspect redacted service diagnostics");
  EXPECT_EQ(answers[4], R"(ok {"state":"stopping"})");

  EXPECT_EQ(service->wait(std::chrono::seconds(15)), 0) << service->err();
  // Read after the process has ended, so the closing lines are already in the log.
  const std::string text = log();
  ASSERT_FALSE(text.empty());
  // Who asked for the stop: a control client, by its word and process.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] SERVICE_STOP_REQUESTED; by=control client=\S+ pid=[1-9]\d*\n)")))
      << text;
  // Cuts out the last line. The search starts at size - 2 to step over the final newline: for
  // "a\nb\n" (size 4) it starts at 2, finds the newline at 1, and the cut from 2 gives "b\n". With
  // a single line, npos + 1 wraps to 0 and the whole text is kept.
  const auto last_line = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_NE(last_line.find("SERVICE_STOP_COMPLETE"), std::string::npos) << last_line;
}

// The client gets the same fixed text for both failures, while the log names the action and the
// handler's reason. The two must stay separate: the detail belongs in the log, not in the answer.
TEST_F(RouterServiceTest, AFailedActionLeavesItsFixedTextInTheLog) {
  auto service = start(false);
  const std::string failed = "action_failed: Action failed; inspect redacted service diagnostics";
  // A mail draft without its server: the handler's own text.
  const std::string id = "3f2b8c1e-5d4a-4e7b-9c6d-1a2b3c4d5e6f";
  // The config carries port, username and mailbox but no host, and its id matches the draft's, so
  // the handler's message about required fields is caused by the host. The password is a
  // recognisable marker to search the log for.
  const std::string draft = R"({"draft":{"id":")" + id +
                            R"(","name":"Work","kind":"mail","enabled":true,"sensitivity":"normal",)"
                            R"("summary_enabled":true,"created_at":0,"config":{"id":")" +
                            id + R"(","port":993,"username":"me","mailbox":"INBOX","credential_mode":"managed"}},)"
                            R"("password":"pw-not-logged","save":false})";
  const auto answers = call({{"create_reminder", R"({"text":"tea","at":"2026-12-28T15:00:00Z"})", "r1"},
                             {"mail_setup", draft, "m1"},
                             {"service.stop"}});
  ASSERT_EQ(answers.size(), 3u) << answers.at(0);
  EXPECT_EQ(answers[0], failed);
  EXPECT_EQ(answers[1], failed);
  EXPECT_EQ(service->wait(std::chrono::seconds(15)), 0) << service->err();

  const std::string text = log();
  for (const char* line :
       {"ACTION_FAILED; action=create_reminder category=redacted_error detail=Invalid action parameters\n",
        "ACTION_FAILED; action=mail_setup category=redacted_error "
        "detail=Mail source ID, host, username, and mailbox are required\n"}) {
    // The text includes the newline, so the detail must end there with nothing appended.
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // Searches the whole log, not just the failure lines, so the password must not turn up through
  // another message either.
  EXPECT_EQ(text.find("pw-not-logged"), std::string::npos);
}

TEST_F(RouterServiceTest, WithoutWorkersTheStatusSaysSo) {
  auto service = start(false);
  const auto answers = call({{"service.status"}, {"service.stop"}});
  ASSERT_EQ(answers.size(), 2u) << answers.at(0);
  // Matches the raw answer, so it relies on the JSON being written without spaces.
  EXPECT_NE(answers[0].find(R"("workers_enabled":false)"), std::string::npos) << answers[0];
  EXPECT_EQ(service->wait(std::chrono::seconds(15)), 0) << service->err();
}

}  // namespace
}  // namespace vurn::service

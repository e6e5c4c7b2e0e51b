// The coding-agent methods against the running service, through the control
// client over its socket.

#include <gtest/gtest.h>

#include <string>

#include "platform/clock/wall_clock.h"
#include "support/running_service.h"

namespace vurn::service {
namespace {

class AgentServiceTest : public vurn::testing::RunningServiceTest {};

TEST_F(AgentServiceTest, ASignalIsRecordedOnceAndTheDesktopMethodsAreRefused) {
  auto service = start(false);
  const std::string signal = R"({"signal":{"client":"claude","kind":"finished","project":"shop","project_id":")" +
                             std::string(64, 'a') + R"(","session":")" + std::string(64, 'b') +
                             R"(","turn":")" + std::string(64, 'c') + R"(","event_id":")" + std::string(64, 'd') +
                             R"(","occurred_at":)" + std::to_string(platform::unix_now_ms()) + "}}";
  // Both signals carry the same event_id and text, so the second must be taken for a repeat and
  // not for new work. The stop comes last, and the exit of the process is awaited below.
  const auto answers = call({{"agent.receive", signal},
                             {"agent.receive", signal},
                             {"agent.permissions"},
                             {"agent.focus", "{}"},
                             {"service.stop"}});
  // Fatal, because the checks below index into the answers.
  ASSERT_EQ(answers.size(), 5u) << answers.at(0);
  EXPECT_TRUE(answers[0].starts_with(R"(ok {"accepted":true,"job_id":")")) << answers[0];
  EXPECT_TRUE(answers[1].starts_with(R"(ok {"accepted":true,"duplicate":true,"job_id":")")) << answers[1];
  // Only the second answer has the duplicate field, so the texts cannot be compared whole. Both
  // end with the job_id, and equal tails show that the repeat was given the job of the first
  // signal.
  EXPECT_EQ(answers[0].substr(answers[0].size() - 38), answers[1].substr(answers[1].size() - 38));
  EXPECT_EQ(answers[2], R"(ok {"playback":false,"presence":false,"reminders":false})");
  // A refusal comes back as a code and a message without the ok prefix, and it does not keep the
  // later service.stop from being carried out.
  EXPECT_EQ(answers[3], "history_locked: Unlock VURN to manage agent preferences");
  EXPECT_EQ(service->wait(std::chrono::seconds(15)), 0) << service->err();
}

}  // namespace
}  // namespace vurn::service

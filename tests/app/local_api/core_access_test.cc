#include "app/local_api/core_access.h"

#include <gtest/gtest.h>

#include "app/core/core_harness.h"
#include "domain/json/text_writer.h"
#include "integrations/api/job_endpoints.h"

namespace vurn::app::local_api {
namespace {

class CoreAccessTest : public core::testing::CoreHarness {};

TEST_F(CoreAccessTest, HealthShowsAMutedOutputDevice) {
  ASSERT_TRUE(open_with());
  auto access = local_api_core(core_);
  auto health = [&] {
    const auto inputs = run(access->health_inputs());
    return domain::json::to_text(domain::json::Value(integrations::api::health_reply(inputs, 0)));
  };
  auto set_output_muted = [](core::AppCore& core, bool muted) -> boost::asio::awaitable<void> {
    auto state = co_await core.delivery.lock();
    if (state) (*state)->presence.output_muted = muted;
  };
  EXPECT_NE(health().find(R"("muted":false)"), std::string::npos) << health();

  run(set_output_muted(*core_, true));
  const std::string muted = health();
  EXPECT_NE(muted.find(R"("muted":true)"), std::string::npos) << muted;
  EXPECT_NE(muted.find(R"("temporarily_muted":false)"), std::string::npos) << muted;

  run(set_output_muted(*core_, false));
  EXPECT_NE(health().find(R"("muted":false)"), std::string::npos) << health();
}

// The listener follows the settings without polling: each settings write
// wakes the receiver with the server settings it left.
TEST_F(CoreAccessTest, ASettingsWriteWakesTheServerSettingsReceiver) {
  ASSERT_TRUE(open_with());
  auto access = local_api_core(core_);
  auto writes = access->server_settings_writes();
  auto write_port = [](core::AppCore& core, std::uint16_t port) -> boost::asio::awaitable<bool> {
    auto guard = co_await core::await_settings_lock(core.settings);
    if (!guard) co_return false;
    guard->settings->server.enabled = true;
    guard->settings->server.port = port;
    co_return true;
  };
  for (const std::uint16_t port : {std::uint16_t{40001}, std::uint16_t{40002}}) {
    ASSERT_TRUE(run(write_port(*core_, port)));
    ASSERT_TRUE(run(writes.changed()));
    const domain::model::ServerSettings seen = writes.borrow();
    EXPECT_TRUE(seen.enabled);
    EXPECT_EQ(seen.port, port);
    EXPECT_EQ(run(access->server_settings()), seen);
  }
}

}  // namespace
}  // namespace vurn::app::local_api

/*
 * Checks that the summary service is accepted only while it matches the fingerprint taken earlier,
 * and that a model is required even when no fingerprint is given.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/core/app_core.h"
#include "core_harness.h"

namespace vurn::app::core {
namespace {

class SummaryCheckTest : public testing::CoreHarness {
 protected:
  void set_model(const std::string& model) {
    // The model is a by-value parameter, so the coroutine keeps its own copy while it waits for
    // the settings lock.
    auto change = [](AppCore& core, std::string m) -> boost::asio::awaitable<void> {
      auto guard = co_await await_settings_lock(core.settings);
      if (guard) guard->settings->summary.model = std::move(m);
    };
    run(change(*core_, model));
  }
};

TEST_F(SummaryCheckTest, TheFingerprintMustStillMatch) {
  ASSERT_TRUE(open_with({{"VURN_SUMMARY_API_KEY", "sk-summary"}}));
  auto missing = run(check_summary_service_unchanged(core_->settings, core_->db, std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Summary model is required");

  set_model("model-a");
  auto current = run(check_summary_service_unchanged(core_->settings, core_->db, std::nullopt));
  ASSERT_TRUE(current) << current.error().message;
  const std::string fingerprint = current->fingerprint;
  EXPECT_TRUE(run(check_summary_service_unchanged(core_->settings, core_->db, fingerprint)));

  std::string one_byte_off = fingerprint;
  // Replaces the last character by a different one in every case: '0' becomes '1' and anything
  // else becomes '0'. The length stays the same, so only the content can give it away.
  one_byte_off.back() = one_byte_off.back() == '0' ? '1' : '0';
  auto stale = run(check_summary_service_unchanged(core_->settings, core_->db, one_byte_off));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, integrations::ProviderErrorKind::Configuration);
  EXPECT_EQ(stale.error().message, "摘要服务、备用网关或密钥已改变，旧任务已停止");

  // The model is part of the fingerprint, so the old one no longer fits.
  set_model("model-b");
  EXPECT_FALSE(run(check_summary_service_unchanged(core_->settings, core_->db, fingerprint)));
}

}  // namespace
}  // namespace vurn::app::core

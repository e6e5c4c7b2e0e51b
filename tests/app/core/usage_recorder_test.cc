/*
 * Checks that usage reports are added up in the table while a core is open, and that one sent
 * after closing is harmless.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/core/core_harness.h"
#include "integrations/http/provider_request.h"
#include "support/child_process.h"

namespace vurn::app::core {
namespace {

using vurn::testing::eventually;

class UsageRecorderTest : public testing::CoreHarness {};

TEST_F(UsageRecorderTest, ReportsReachTheUsageTableUntilTheCoreIsGone) {
  ASSERT_TRUE(open_with());
  for (int i = 0; i < 2; ++i) integrations::report_usage({"gpt-4.1", "summary", 10, 20, 3, 4});
  // A failed query and a missing row both read as empty text, so polling simply goes on.
  auto row = [this] {
    auto got = on_db([](storage::sqlite::Connection& c) {
      return c.query_optional<std::string>(
          "SELECT provider||'|'||kind||'|'||requests||'|'||input_chars||'|'||output_chars||'|'||tokens_in||'|'||"
          "tokens_out FROM usage_metrics WHERE day=date('now','localtime')");
    });
    return got && *got ? **got : std::string();
  };
  // Polled because the rows are not expected at once. Two equal reports add up: 2 requests, 2 x 10
  // = 20 characters in, 40 out, 6 and 8 tokens.
  EXPECT_TRUE(eventually([&] { return row() == "gpt-4.1|summary|2|20|40|6|8"; })) << row();
  close();
  // Dropped without a core; the request that reports it is not affected.
  integrations::report_usage({"gpt-4.1", "summary", 1, 1, 1, 1});
}

}  // namespace
}  // namespace vurn::app::core

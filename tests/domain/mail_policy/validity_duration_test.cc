/*
 * Feeds Chinese and English texts to parse_validity_duration and compares the whole list of
 * periods in seconds, so a missing, extra or reordered entry fails.
 */
#include "domain/mail_policy/validity_duration.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::domain::mail_policy {
namespace {

TEST(ValidityDurationTest, ReadsEveryPeriodInUnitTableOrder) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> seconds;
  };
  // Order follows the unit, not the text: minutes come before hours even when the hour is written
  // first. 两个半小时 is 2.5 × 3600 = 9000. A number that is malformed (十十), zero or too large (5000
  // seconds) adds no entry.
  const Case cases[] = {
      {"valid for 10 minutes", {600}},
      {"5min", {300}},
      {"abc5min", {}},
      {"10 minutes or 1 hour", {600, 3600}},
      {"1 hour or 10 minutes", {600, 3600}},
      {"有效期半小时", {1800}},
      {"半个小时内有效", {1800}},
      {"两个小时内有效", {7200}},
      {"一个半小时内有效", {5400}},
      {"两个半小时", {9000}},
      {"2 个半个小时", {9000}},
      {"十二个半小时", {45000}},
      {"有效期 半 小时", {1800}},
      {"三十分钟", {1800}},
      {"二十五秒", {25}},
      {"十分钟", {600}},
      {"十五分钟", {900}},
      {"十〇分钟", {600}},
      {"零十分钟", {}},
      {"十十分钟", {}},
      {"一二三四分钟", {}},
      {"一百分钟", {}},
      {"5000 seconds", {}},
      {"3600 seconds", {3600}},
      {"0 minutes", {}},
      {"3 mins", {180}},
      {"2 hrs", {7200}},
      {"1 DAY", {86400}},
      {"5 Min", {300}},
      {"99999999999999999999 minutes", {}},
      {"有效期 5 分钟，请在 30 秒内", {300, 30}},
      {"验证码 15分钟内有效，1 天后作废", {900, 86400}},
      {"minutes", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_validity_duration(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace vurn::domain::mail_policy

#include "domain/error.h"

#include <gtest/gtest.h>

namespace vurn {
namespace {

TEST(ErrorTest, FailCarriesTextAndCode) {
  Result<int> r = fail("数据库已停止", "unavailable");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "数据库已停止");
  EXPECT_EQ(r.error().code(), "unavailable");
}

}  // namespace
}  // namespace vurn

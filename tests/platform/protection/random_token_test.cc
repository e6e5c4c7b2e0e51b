/*
 * Draws fifty tokens, checks the form of each and then that no two are equal.
 */
#include "platform/protection/random_uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vurn::platform {
namespace {

TEST(GenerateTokenTest, TwoRandomUuidsInSimpleForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = generate_token();
    ASSERT_TRUE(token);
    // The prefix takes 5 characters and each half 32 hex digits: 5 + 2 * 32 = 69, with the halves
    // starting at 5 and 37.
    ASSERT_EQ(token->size(), 69U);
    EXPECT_EQ(token->substr(0, 5), "vurn_");
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef", 5), std::string::npos) << *token;
    // Version 4 and the RFC variant in each half.
    for (std::size_t half : {5U, 37U}) {
      EXPECT_EQ((*token)[half + 12], '4');
      EXPECT_NE(std::string("89ab").find((*token)[half + 16]), std::string::npos);
    }
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 50U);
}

}  // namespace
}  // namespace vurn::platform

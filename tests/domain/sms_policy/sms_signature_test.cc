#include "domain/sms_policy/sms_signature.h"

#include <gtest/gtest.h>

namespace vurn::domain::sms_policy {
namespace {

TEST(SmsSignatureTest, Cases) {
  struct Case {
    std::string text;
    std::optional<std::string> signature;
  };
  const Case cases[] = {
      {"【Bank】 Your code is 123456", "【Bank】"},
      {"  \n[AB] code 1", "[AB]"},
      {"【招商银行】您的验证码", "【招商银行】"},
      {"【A】 code", std::nullopt},
      {"[A] code", std::nullopt},
      {"【" + std::string(24, 'x') + "】", "【" + std::string(24, 'x') + "】"},
      {"【" + std::string(25, 'x') + "】", std::nullopt},
      {"【Bank code", std::nullopt},
      {"Hello 【Bank】", std::nullopt},
      {"[Ba\nnk] code", std::nullopt},
      {"【 Bank 】", "【 Bank 】"},
      {"【Bank] mixed", std::nullopt},
      {"[Bank】] first close", std::string("[Bank】]")},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sms_signature(c.text), c.signature) << c.text;
}

}  // namespace
}  // namespace vurn::domain::sms_policy

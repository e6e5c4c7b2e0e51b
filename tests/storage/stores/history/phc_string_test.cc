/*
 * Parses PHC strings into their fields and formats them back, checking that the text survives,
 * that missing parts get their defaults and that errors keep the input to themselves.
 */
#include "storage/stores/history/phc_string.h"

#include <gtest/gtest.h>

namespace vurn::storage {
namespace {

TEST(PhcStringTest, ParsesFieldsAndFormatsThemBack) {
  const std::string text =
      "$argon2i$v=16$m=16,t=3,p=1$c2FsdHNhbHRzYWx0$WpBYX79OiLq/d8Zxu5bQag";
  auto phc = parse_phc_string(text);
  ASSERT_TRUE(phc) << phc.error().message();
  EXPECT_EQ(phc->variant, Argon2Variant::argon2i);
  EXPECT_EQ(phc->version, 16u);
  EXPECT_EQ(phc->memory_kib, 16u);
  EXPECT_EQ(phc->passes, 3u);
  EXPECT_EQ(phc->lanes, 1u);
  EXPECT_EQ(std::string(phc->salt.begin(), phc->salt.end()), "saltsaltsalt");
  EXPECT_EQ(phc->hash.size(), 16u);
  EXPECT_EQ(format_phc_string(*phc), text);
}

TEST(PhcStringTest, MissingVersionIsWrittenAs19) {
  // The parameters come as t, p, m, and the formatter writes them in its own order m, t, p
  // whatever the input had.
  auto phc = parse_phc_string("$argon2d$t=1,p=1,m=8$c29tZXNhbHQ$AAAAAAAAAAAAAA");
  ASSERT_TRUE(phc) << phc.error().message();
  EXPECT_EQ(phc->version, 19u);
  EXPECT_EQ(format_phc_string(*phc), "$argon2d$v=19$m=8,t=1,p=1$c29tZXNhbHQ$AAAAAAAAAAAAAA");
}

TEST(PhcStringTest, Base64RoundTripsEveryTailLength) {
  PhcString phc;
  phc.memory_kib = 8;
  phc.passes = 1;
  phc.lanes = 1;
  // Lengths 1 to 7 meet each remainder of a division by three, and the hash is one byte longer
  // than the salt so that both tails differ. A one-byte salt must parse here, so the parser cannot
  // apply a minimum length.
  for (std::size_t n = 1; n <= 7; ++n) {
    phc.salt.assign(n, 0xFF);
    phc.hash.assign(n + 1, 0xA5);
    auto back = parse_phc_string(format_phc_string(phc));
    ASSERT_TRUE(back) << n << ": " << back.error().message();
    EXPECT_EQ(*back, phc) << n;
  }
}

TEST(PhcStringTest, ErrorsNameNoContents) {
  // The padding makes the last field invalid, so the error arises at the very text it must not
  // repeat.
  auto phc = parse_phc_string("$argon2id$v=19$m=64,t=2,p=1$c29tZXNhbHQ$secret==");
  ASSERT_FALSE(phc);
  EXPECT_EQ(phc.error().message().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace vurn::storage

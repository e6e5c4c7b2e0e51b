/*
 * Checks the JSON text that passes between the native calls and their callers: how strings are
 * escaped, and how a returned text is parsed and released.
 */
#include "platform/native/native_json.h"

#include <gtest/gtest.h>

#include <regex>

namespace vurn::platform::native {
namespace {

TEST(JsonEscape, EscapesControlBytesQuoteAndBackslashOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"\t\"\\", "\"\\u0009\\\"\\\\\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\n\r\x1f\x7f/", "\"\\u000a\\u000d\\u001f\x7f/\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_escape(c.in), c.out);
}

TEST(NativeText, IsReleasedByFree) {
  char* text = native_text("{\"a\":1}");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "{\"a\":1}");
  vurn_win_free(text);
  vurn_win_free(nullptr);
}

TEST(ParseNativeJson, NullInvalidAndValidResults) {
  auto none = parse_native_json(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Windows adapter returned no data");

  // The parser takes over the text it is given, so freeing it here as well would release it twice.
  auto bad = parse_native_json(native_text("{\"a\":}"));  // released even so (ASan would tell)
  ASSERT_FALSE(bad);
  EXPECT_TRUE(std::regex_search(bad.error().message(), std::regex("line 1 column [0-9]+$")))
      << bad.error().message();

  auto good = parse_native_json(native_text("{\"locked\":true}"));
  ASSERT_TRUE(good);
  // Guards the pointer that the next line follows.
  ASSERT_NE(good->find("locked"), nullptr);
  EXPECT_TRUE(good->find("locked")->as_bool());
}

}  // namespace
}  // namespace vurn::platform::native

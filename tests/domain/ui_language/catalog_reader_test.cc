#include "domain/ui_language/catalog_reader.h"

#include <gtest/gtest.h>

namespace vurn::domain::ui_language {
namespace {

TEST(CatalogReaderTest, ReadsMembersInOrderWithEscapes) {
  auto entries = read_catalog(
      " {\n  \"b\\n\\\"c\\\"\": \"x\\ty\",\n  \"a\": \"\\u4e2d\\ud83d\\ude00\\/\\\\\",\"\":\"\"\r\n} \n");
  ASSERT_TRUE(entries) << entries.error().message();
  const std::vector<CatalogEntry> expected = {
      {"b\n\"c\"", "x\ty"}, {"a", "中😀/\\"}, {"", ""}};
  EXPECT_EQ(*entries, expected);
  auto empty = read_catalog("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(CatalogReaderTest, KeepsRawUtf8) {
  auto entries = read_catalog("{\"跳过\":\"Skip — “now”\"}");
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->at(0), (CatalogEntry{"跳过", "Skip — “now”"}));
}

TEST(CatalogReaderTest, RefusesMalformedText) {
  for (const char* text : {
           "", "[]", "{", "{\"a\"}", "{\"a\":1}", "{\"a\":\"b\",}", "{\"a\":\"b\"} x",
           "{\"a\":\"b\" \"c\":\"d\"}", "{\"a\":\"b", "{\"a\":\"\\x\"}", "{\"a\":\"\\u12\"}",
           "{\"a\":\"\\ud800\"}", "{\"a\":\"\\udc00\"}", "{\"a\":\"\\ud800\\u0041\"}",
           "{\"a\":\"line\nbreak\"}", "{\"a\":\"b\",\"a\":\"c\"}"}) {
    EXPECT_FALSE(read_catalog(text)) << text;
  }
}

}  // namespace
}  // namespace vurn::domain::ui_language

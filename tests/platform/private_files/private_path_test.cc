/*
 * Checks which path texts are taken as private paths, what plain form they are reduced to, and
 * which error a refused one gets.
 */
#include "platform/private_files/private_path.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::platform {
namespace {

TEST(PrivatePathTest, AcceptsAbsolutePathsOfPlainNames) {
  // Windows device names are ordinary names here.
  for (const char* path : {"/", "/a/b", "//a//./b/", "/home/u/.env", "/d/COM0", "/d/CONSOLE",
                           "/d/com10", "/d/nul-file", "/d/\xE4\xBD\xA0\xE5\xA5\xBD", "/d/con",
                           "/d/Con.txt", "/d/lpt9.log", "/d/COM1", "/home/aux/nul/prn"}) {
    EXPECT_TRUE(validate_private_path(path)) << path;
  }
  // Repeated slashes, "." parts and the trailing slash all vanish, which leaves "/a/b".
  auto parsed = parse_private_path("//a//./b/");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->text(), "/a/b");
  EXPECT_EQ(parsed->leaf(), "b");
  EXPECT_EQ(parsed->parent().text(), "/a");
  EXPECT_FALSE(parse_private_path("/")->has_parent());
}

// Rules run in a fixed order and the first failure gives the text. The row with a null byte passes
// its length, 6, since a plain literal would end at the null. Literals are split before "b"
// because a hex escape would otherwise swallow it as a digit. The longest path has 32761
// characters.
TEST(PrivatePathTest, RefusesWithTheTextOfTheFirstFailingRule) {
  const std::string absolute = "Private storage requires an absolute local drive path";
  const std::string normalized = "Private storage path must be normalized";
  const std::string unsupported = "Private storage path contains an unsupported name";
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", absolute},
      {"relative/x", absolute},
      {"./x", absolute},
      {"/a/../b", normalized},
      {"/con/../b", normalized},  // the ".." rule runs over all names first
      {"/d/x.", unsupported},
      {"/d/x ", unsupported},
      {"/d/a:b", unsupported},
      {"/d/a\\b", unsupported},
      {"/d/a?b", unsupported},
      {std::string("/d/a\0b", 6), unsupported},
      {"/d/a\x07" "b", unsupported},
      {"/d/a\xC2\x85" "b", unsupported},
      {"/" + std::string(32760, 'a'), "Invalid private file path"},
  };
  for (const auto& c : cases) {
    auto result = validate_private_path(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().message(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace vurn::platform

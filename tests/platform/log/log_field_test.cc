/*
 * Checks that a logged value cannot start a new record: control bytes, DEL, backslash and double
 * quote become \xNN, and other text, UTF-8 included, stays as it is.
 */
#include "platform/log/log_field.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::platform {
namespace {

TEST(LogFieldTest, EscapesWhatCouldBreakOrForgeARecord) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  // The NUL is appended as a one-character std::string because a literal would end there.
  const Case cases[] = {
      {"plain-id_42", "plain-id_42"},
      {"a\nDELIVERY_FAILED category=forged", "a\\x0ADELIVERY_FAILED category=forged"},
      {"cr\rtab\tnul" + std::string(1, '\0') + "del\x7F", "cr\\x0Dtab\\x09nul\\x00del\\x7F"},
      {"back\\slash \"quoted\"", "back\\x5Cslash \\x22quoted\\x22"},
      {"收件箱 ünï", "收件箱 ünï"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_log_value(c.value), c.escaped) << c.escaped;
    EXPECT_EQ(log_field("k", c.value), " k=" + c.escaped);
  }
}

}  // namespace
}  // namespace vurn::platform

/*
 * Pins the text of the internal fault record: the file's name without its directories, the line
 * number, and a fixed word in place of the payload.
 */
#include "platform/log/internal_fault.h"

#include <gtest/gtest.h>

#include "support/captured_log.h"

namespace vurn::platform {
namespace {

TEST(InternalFaultTest, NamesTheFileAfterItsLastSlashAndNeverThePayload) {
  EXPECT_EQ(internal_fault_line("/src/app/core/app_core.cc", 42), "INTERNAL_FAULT file=app_core.cc line=42 payload=redacted");
  EXPECT_EQ(internal_fault_line("app_core.cc", 7), "INTERNAL_FAULT file=app_core.cc line=7 payload=redacted");
  EXPECT_EQ(internal_fault_line("", 1), "INTERNAL_FAULT file=unknown line=1 payload=redacted");
  // Nothing follows the last slash, so the name is empty and reads as unknown, like an empty path.
  EXPECT_EQ(internal_fault_line("src/", 1), "INTERNAL_FAULT file=unknown line=1 payload=redacted");

  auto& log = test::CapturedLog::get();
  // Drops what was captured before, so the next take holds just this record.
  log.take();
  log_internal_fault("a/b.cc", 3);
  EXPECT_EQ(log.take(), std::vector<std::string>{"vurn_desktop_lib::app::diagnostics INTERNAL_FAULT file=b.cc line=3 "
                                                 "payload=redacted"});
}

}  // namespace
}  // namespace vurn::platform

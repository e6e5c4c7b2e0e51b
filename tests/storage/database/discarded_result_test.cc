/*
 * Checks that discarding a failed result logs one line with the step and error code, while a
 * success logs nothing; whole-line comparison also catches message text leaking into the log.
 */
#include "storage/database/discarded_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/captured_log.h"

namespace vurn::storage {
namespace {

TEST(DiscardedResultTest, AFailureIsLoggedByStepAndCodeAndASuccessIsNot) {
  struct Case {
    const char* name;
    Result<int> result;
    std::vector<std::string> lines;
  };
  const std::string prefix = std::string(kDiscardedResultTarget) + " DATABASE_RESULT_DISCARDED;";
  const Case cases[] = {
      {"success", 7, {}},
      {"failure with a code", fail("secret text", "database_busy"), {prefix + " step=finish_reading code=database_busy"}},
      {"failure without a code", fail("secret text"), {prefix + " step=finish_reading code=none"}},
  };
  // Taking the lines before each call drops whatever was logged earlier, which would otherwise
  // break the exact comparison.
  auto& log = test::CapturedLog::get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)log.take();
    discard_result("finish_reading", c.result);
    EXPECT_EQ(log.take(), c.lines);
  }
  (void)log.take();
  // Covers Result<void> as well: the message names a table, yet the expected line ends at
  // code=none.
  discard_result("store_speech_audio", Result<void>(fail("no such table: speech_audio")));
  EXPECT_EQ(log.take(), std::vector<std::string>{prefix + " step=store_speech_audio code=none"});
}

}  // namespace
}  // namespace vurn::storage

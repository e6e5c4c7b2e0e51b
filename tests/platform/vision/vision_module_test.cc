/*
 * Runs a probe program as a child process and compares its whole output line, once from its own
 * folder and once from a copy placed alone in a new folder, so what gets mapped is observed
 * outside the test's own process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

// The probe's one line, from a copy of it in `dir` or from its own folder.
std::string probe_line(const std::string& program) {
  testing::ChildProcess child(program, {}, {"LSAN_OPTIONS=detect_leaks=0"});
  const auto status = child.wait(std::chrono::seconds(60));
  // A non-fatal check, so the output is still returned and compared after a bad exit.
  EXPECT_EQ(status, std::optional<int>(0)) << child.err();
  return child.out();
}

TEST(VisionModuleTest, OpenCvIsMappedOnlyOnceACameraOrFaceCallIsMade) {
  EXPECT_EQ(probe_line(VURN_VISION_PROBE),
            "opencv_before=0 face=-1 error=Invalid camera frame dimensions frame=1 opencv_after=1\n");
}

TEST(VisionModuleTest, WithoutTheModuleBesideTheProgramFaceAndFrameCallsAnswerUnavailable) {
  testing::TempDir dir;
  const auto copy = dir.path() / "vurn_vision_probe";
  // Only the program itself is copied, so no module lies beside it.
  std::filesystem::copy_file(VURN_VISION_PROBE, copy);
  EXPECT_EQ(probe_line(copy.string()),
            "opencv_before=0 face=-1 error=Face analysis module unavailable frame=0 opencv_after=0\n");
}

}  // namespace
}  // namespace vurn::platform

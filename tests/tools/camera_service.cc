// The service with a picture source in place of the camera: the same
// executor as vurn-service, whose arguments it takes. The source serves the
// PNG files of $VURN_TEST_CAMERA_PICTURES (':'-separated) as the one device
// "picture-source-0", and appends "open <ms>" and "close <ms>" lines (wall
// clock milliseconds) to $VURN_TEST_CAMERA_EVENTS when that is set.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/native/popup.h"
#include "service/command_line.h"
#include "service/executor.h"
#include "support/image_sequence_source.h"

namespace {

using vurn::platform::camera::BgraFrame;
using vurn::platform::camera::CameraDevice;
using vurn::platform::camera::CaptureSource;

// Wraps another capture source and passes each call straight on to it; only open and close add
// something, a line in the event file, so the service sees the same results with or without
// recording.
class RecordedSource final : public CaptureSource {
 public:
  RecordedSource(std::unique_ptr<CaptureSource> inner, std::string events)
      : inner_(std::move(inner)), events_(std::move(events)) {}

  vurn::Result<std::vector<CameraDevice>> list() override { return inner_->list(); }
  int open(const CameraDevice& device) override {
    const int status = inner_->open(device);
    // Only status 0 counts as opened. A failed open leaves no line and keeps open_ false, so a
    // close that follows it writes none either.
    if (status == 0) {
      open_ = true;
      record("open");
    }
    return status;
  }
  int read(BgraFrame& frame, std::chrono::steady_clock::time_point deadline) override {
    return inner_->read(frame, deadline);
  }
  void interrupt() override { inner_->interrupt(); }
  void close() override {
    inner_->close();
    // Runs after the inner source has closed, so the recorded time is that of a finished close.
    // Clearing open_ afterwards keeps a repeated close from adding a second line.
    if (open_) record("close");
    open_ = false;
  }

 private:
  void record(const char* what) {
    // An empty path turns recording off.
    if (events_.empty()) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a test
    // can read each line while the service still runs. Append mode keeps earlier lines.
    std::ofstream(events_, std::ios::app) << what << " " << ms << "\n";
  }

  std::unique_ptr<CaptureSource> inner_;
  std::string events_;
  bool open_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  vurn::platform::native::prepare_display_threads();
  // With argc 0 both ends are argv and the list is empty; otherwise the program name is skipped.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto script = std::make_shared<vurn::testing::CameraScript>();
  script->devices = {{"picture-source-0", "Picture source"}};
  if (const char* pictures = std::getenv("VURN_TEST_CAMERA_PICTURES")) {
    std::stringstream list(pictures);
    for (std::string path; std::getline(list, path, ':');) {
      // Empty pieces are dropped: "a.png::b.png" gives two pictures, and an empty variable gives
      // none.
      if (!path.empty()) script->pictures.push_back(path);
    }
  }
  const char* events = std::getenv("VURN_TEST_CAMERA_EVENTS");
  auto source = std::make_unique<RecordedSource>(std::make_unique<vurn::testing::ImageSequenceSource>(script),
                                                 events != nullptr ? events : "");
  auto options = vurn::service::parse_service_options(args);
  if (!options) {
    std::fprintf(stderr, "VURN service: %s\n", options.error().message().c_str());
    return 1;
  }
  auto result = vurn::service::run_executor(*options, std::move(source));
  if (result) return 0;
  std::fprintf(stderr, "VURN service: %s\n", result.error().message().c_str());
  return 1;
}

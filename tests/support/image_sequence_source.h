#pragma once
// ImageSequenceSource: a capture source that serves PNG pictures read with
// OpenCV, one per read, in a cycle. Its script (shared with the test) names
// the devices, the pictures, statuses to answer in place of frames, and
// counts opens and closes; interrupt is sticky until the next open, like a
// real device's.

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/capture_source.h"
#include "platform/native/camera.h"

namespace vurn::testing {

struct CameraScript {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<platform::camera::CameraDevice> devices;
  std::vector<std::string> pictures;  // PNG paths
  std::size_t next_picture = 0;
  std::deque<int> read_statuses;      // answered before pictures, one a read
  std::optional<int> open_status;     // answered by every open while set
  std::chrono::milliseconds read_delay{0};
  bool list_fails = false;
  bool is_open = false;
  bool interrupted = false;
  int opens = 0;
  int closes = 0;
  int reads = 0;
  std::string open_device;

  void reset() {
    std::lock_guard guard(lock);
    devices.clear();
    pictures.clear();
    next_picture = 0;
    read_statuses.clear();
    open_status.reset();
    read_delay = std::chrono::milliseconds(0);
    list_fails = false;
    opens = closes = reads = 0;
  }
};

class ImageSequenceSource final : public platform::camera::CaptureSource {
 public:
  explicit ImageSequenceSource(std::shared_ptr<CameraScript> script) : script_(std::move(script)) {}

  Result<std::vector<platform::camera::CameraDevice>> list() override {
    std::lock_guard guard(script_->lock);
    if (script_->list_fails) return fail("enumeration failed");
    return script_->devices;
  }

  int open(const platform::camera::CameraDevice& device) override {
    std::lock_guard guard(script_->lock);
    ++script_->opens;
    if (script_->open_status) return *script_->open_status;
    script_->is_open = true;
    script_->interrupted = false;
    script_->open_device = device.id;
    return 0;
  }

  int read(platform::camera::BgraFrame& frame, std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock guard(script_->lock);
    ++script_->reads;
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + script_->read_delay);
    script_->changed.wait_until(guard, until, [this] { return script_->interrupted; });
    if (script_->interrupted) return -8;
    if (!script_->is_open) return -4;
    if (std::chrono::steady_clock::now() >= deadline) return -5;
    if (!script_->read_statuses.empty()) {
      const int status = script_->read_statuses.front();
      script_->read_statuses.pop_front();
      if (status != 0) return status;
    }
    if (script_->pictures.empty()) return -5;
    const std::string path = script_->pictures[script_->next_picture++ % script_->pictures.size()];
    guard.unlock();
    const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
    if (picture.empty()) return -4;
    cv::Mat bgra;
    cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
    frame.width = static_cast<std::uint32_t>(bgra.cols);
    frame.height = static_cast<std::uint32_t>(bgra.rows);
    frame.pixels.assign(bgra.data, bgra.data + bgra.total() * 4);
    return 0;
  }

  void interrupt() override {
    {
      std::lock_guard guard(script_->lock);
      script_->interrupted = true;
    }
    script_->changed.notify_all();
  }

  void close() override {
    {
      std::lock_guard guard(script_->lock);
      if (script_->is_open) {
        ++script_->closes;
      }
      script_->is_open = false;
    }
    script_->changed.notify_all();
  }

 private:
  std::shared_ptr<CameraScript> script_;
};

// The script of the process's picture source, installed on the first call;
// suites of one test process share it. Null when another source was in use.
inline std::shared_ptr<CameraScript> process_camera_script() {
  static const std::shared_ptr<CameraScript> script = [] {
    auto made = std::make_shared<CameraScript>();
    return platform::native::install_capture_source(std::make_unique<ImageSequenceSource>(made)) ? made : nullptr;
  }();
  return script;
}

// Writes a PNG of `width` × `height` whose pixel (x, y) is
// (blue, green, red) = (x % 256, y % 256, seed); the path.
inline std::string write_picture(const std::string& path, int width, int height, int seed) {
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) picture.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, seed % 256);
  }
  cv::imwrite(path, picture);
  return path;
}

// A PNG of random pixels, which no PNG encoder can shrink much.
inline std::string write_noise_picture(const std::string& path, int width, int height) {
  cv::Mat picture(height, width, CV_8UC3);
  cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::imwrite(path, picture);
  return path;
}

}  // namespace vurn::testing

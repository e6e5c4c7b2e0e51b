#pragma once
// CaptureSource: the camera hardware behind the native camera functions.
// The process chooses one source once (the V4L2 source unless a test
// program installs its own); the camera worker thread alone calls list,
// open, read and close, while interrupt may come from any thread.
//
// Status codes: 0 success, -1 access denied, -2 device in use, -4 any other
// failure, -5 no frame before the deadline, -8 stopped.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "domain/error.h"

namespace vurn::platform::camera {

struct CameraDevice {
  std::string id;
  std::string name;
};

// Width × height pixels, 4 bytes each (blue, green, red, alpha), rows
// top-down and packed.
struct BgraFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // The capture devices in their system order; the first is the default.
  virtual Result<std::vector<CameraDevice>> list() = 0;
  // Opens one of the listed devices, closing any open one first.
  virtual int open(const CameraDevice& device) = 0;
  // One frame, waiting at most until `deadline`; -8 at once after an
  // interrupt, and on every read until the next open.
  virtual int read(BgraFrame& frame, std::chrono::steady_clock::time_point deadline) = 0;
  // Thread-safe: wakes a read in progress.
  virtual void interrupt() = 0;
  virtual void close() = 0;
};

}  // namespace vurn::platform::camera

#pragma once
// The V4L2 capture source: video-capture nodes under /dev, driven with
// mmap buffers and a poll on the device and on an eventfd that interrupt
// writes, so a read wakes at once on a cancel. YUYV and MJPEG frames are
// converted to BGRA.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/camera/capture_source.h"

namespace vurn::platform::camera {

// One offered frame size of a converted pixel format.
struct OfferedFormat {
  std::uint32_t fourcc = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The index of the size nearest 640×480 (|w - 640| + |h - 480|, the first
// of equal distances), among sizes of 1 to 1920 on both sides.
std::optional<std::size_t> choose_format(std::span<const OfferedFormat> offered);

// A captured buffer of `fourcc` (YUYV or MJPEG) as a BGRA frame of the
// negotiated size; none when it cannot be converted.
std::optional<BgraFrame> convert_to_bgra(std::uint32_t fourcc, std::span<const std::uint8_t> data,
                                         std::uint32_t width, std::uint32_t height);

// The status of a failed device call's errno.
int status_for_errno(int error);

// `dev` is the device folder ("/dev"); tests give an empty one.
std::unique_ptr<CaptureSource> make_v4l2_source(std::string dev = "/dev");

}  // namespace vurn::platform::camera

/*
 * Converts one captured camera buffer, YUYV or MJPEG, to BGRA directly in the caller's memory, and
 * returns -1 for input that does not fit the stated format or size.
 */
#include <linux/videodev2.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/vision_module.h"

extern "C" std::int32_t vurn_vision_convert_frame(std::uint32_t fourcc, const std::uint8_t* data, std::size_t size,
                                                  std::uint32_t width, std::uint32_t height, std::uint8_t* out) {
  if (data == nullptr || out == nullptr || width < 1 || height < 1) return -1;
  cv::Mat target(static_cast<int>(height), static_cast<int>(width), CV_8UC4, out);
  try {
    if (fourcc == V4L2_PIX_FMT_YUYV) {
      // YUYV takes 2 bytes a pixel, so 640 × 480 needs 614400 bytes; two neighbouring pixels share
      // their colour values, hence the even width.
      if (size < std::size_t{width} * height * 2 || width % 2 != 0) return -1;
      const cv::Mat in(static_cast<int>(height), static_cast<int>(width), CV_8UC2, const_cast<std::uint8_t*>(data));
      cv::cvtColor(in, target, cv::COLOR_YUV2BGRA_YUYV);
    } else if (fourcc == V4L2_PIX_FMT_MJPEG) {
      if (size == 0) return -1;
      const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<std::uint8_t*>(data));
      const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_COLOR);
      // imdecode returns an empty image for data it cannot decode. Another size would make
      // cvtColor allocate a new target instead of filling out.
      if (decoded.empty() || decoded.cols != static_cast<int>(width) || decoded.rows != static_cast<int>(height)) {
        return -1;
      }
      cv::cvtColor(decoded, target, cv::COLOR_BGR2BGRA);
    } else {
      return -1;
    }
  } catch (const cv::Exception&) {
    return -1;
  }
  // The conversions write into `out` in place; a reallocation would mean a mismatch.
  return target.data == out ? 0 : -1;
}

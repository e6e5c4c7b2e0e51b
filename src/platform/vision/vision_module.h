#pragma once
// The entries of the vision module (libvurn-vision.so), the one part of the
// programs that links OpenCV. The programs open it beside themselves on the
// first camera frame or face analysis (platform/modules/vision_loader.h), so a
// program that never uses the camera never maps OpenCV.

#include <cstddef>
#include <cstdint>

#include "platform/native/face.h"

#define VURN_VISION_EXPORT __attribute__((visibility("default")))

extern "C" {

// vurn_win_face_embed's arguments and results, computed in the module.
VURN_VISION_EXPORT std::int32_t vurn_vision_face_embed(const std::uint8_t* pixels, std::int32_t width,
                                                       std::int32_t height, const char* detector_path,
                                                       const char* recognizer_path, float* embedding,
                                                       FaceSample* sample, char* error, std::int32_t error_size);

// One captured YUYV or MJPEG buffer of `size` bytes into `out`, which holds
// width × height × 4 bytes (BGRA, rows packed). 0 converted, -1 not: another
// format, too few bytes, an undecodable picture or another size.
VURN_VISION_EXPORT std::int32_t vurn_vision_convert_frame(std::uint32_t fourcc, const std::uint8_t* data,
                                                          std::size_t size, std::uint32_t width,
                                                          std::uint32_t height, std::uint8_t* out);
}

namespace vurn::platform::vision {

inline constexpr const char* kModuleName = "libvurn-vision.so";
inline constexpr const char* kFaceEmbedEntry = "vurn_vision_face_embed";
inline constexpr const char* kConvertFrameEntry = "vurn_vision_convert_frame";

}  // namespace vurn::platform::vision

#pragma once
// The image steps of the face analysis: contrast enhancement, detection at
// one size, the quality checks of a face row and the model file check. All
// calls are stateless; the detector passed in is the caller's (the native
// entry's model cache, under its mutex).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect/face.hpp>

#include "domain/error.h"

namespace vurn::platform::face {

// One YuNet face row: box x, y, width, height, right eye x, y, left eye
// x, y, nose x, y, right and left mouth corner x, y, score.
using FaceRow = std::array<float, 15>;

inline constexpr std::size_t kMaxModelBytes = 64u * 1024 * 1024;
inline constexpr const char* kCouldNotOpenModelText = "Could not open face model";
inline constexpr const char* kModelSizeText = "Face model size is invalid";
inline constexpr const char* kCouldNotReadModelText = "Could not read face model";

// CLAHE on the Lab lightness; a gamma of 0.7 when the result's mean grey
// is below 75.
cv::Mat enhance_contrast(const cv::Mat& bgr);

// The faces in `image` shrunk to at most `size` on its longer side, in the
// coordinates of `image`.
std::vector<FaceRow> detect_faces_at(cv::FaceDetectorYN& detector, const cv::Mat& image, int size);

// The quality checks in their order: the first reason code that fails.
std::optional<std::string_view> check_face_size(const FaceRow& face);
std::optional<std::string_view> check_face_framing(const FaceRow& face, int columns, int rows);
std::optional<std::string_view> check_face_pose(const FaceRow& face);
std::optional<std::string_view> face_quality_reason(const FaceRow& face, int columns, int rows);
// The crop's grey mean and standard deviation: "too_dark" when too dim or flat.
std::optional<std::string_view> check_crop_brightness(double mean, double deviation);

// Copies at most size - 1 bytes of `text` and NUL-fills the rest of the
// buffer; nothing for a null buffer or a size below 1.
void copy_error_text(char* buffer, std::int32_t size, std::string_view text);

// The bytes of one model file: 1 byte to 64 MiB.
Result<std::vector<unsigned char>> load_face_model(const char* path);

}  // namespace vurn::platform::face

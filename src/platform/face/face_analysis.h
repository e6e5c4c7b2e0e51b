#pragma once
// The checks of the face analysis that need no image library: the quality
// checks of a face row, the error text copy and the model file check. The
// image steps are in the vision module (platform/vision/face_image.h). All
// calls are stateless.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"

namespace vurn::platform::face {

// One YuNet face row: box x, y, width, height, right eye x, y, left eye
// x, y, nose x, y, right and left mouth corner x, y, score.
using FaceRow = std::array<float, 15>;

inline constexpr std::size_t kMaxModelBytes = 64u * 1024 * 1024;
inline constexpr const char* kCouldNotOpenModelText = "Could not open face model";
inline constexpr const char* kModelSizeText = "Face model size is invalid";
inline constexpr const char* kCouldNotReadModelText = "Could not read face model";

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

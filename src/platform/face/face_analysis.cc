#include "platform/face/face_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "domain/text/utf8.h"

namespace vurn::platform::face {

std::optional<std::string_view> check_face_size(const FaceRow& face) {
  if (face[2] < 48 || face[3] < 48) return "too_small";
  return std::nullopt;
}

namespace {

// The length of the overlap of two spans, computed as a rectangle
// intersection computes one side: negative when they do not meet.
float overlap(float start, float length, float other, float other_length) {
  const bool first = start < other;
  const float low = first ? start : other;
  const float low_length = first ? length : other_length;
  const float high = first ? other : start;
  const float high_length = first ? other_length : length;
  return std::min(low_length - (high - low), high_length);
}

}  // namespace

std::optional<std::string_view> check_face_framing(const FaceRow& face, int columns, int rows) {
  const float width = face[2];
  const float height = face[3];
  float inside_width = 0;
  float inside_height = 0;
  if (width > 0 && height > 0 && columns > 0 && rows > 0) {
    const float across = overlap(face[0], width, 0, static_cast<float>(columns));
    const float down = overlap(face[1], height, 0, static_cast<float>(rows));
    if (across > 0 && down > 0) {
      inside_width = across;
      inside_height = down;
    }
  }
  if (width * height * 0.8f > inside_width * inside_height) return "cropped_face";
  return std::nullopt;
}

std::optional<std::string_view> check_face_pose(const FaceRow& face) {
  const double dx = static_cast<double>(face[6]) - face[4];
  const double dy = static_cast<double>(face[7]) - face[5];
  if (std::sqrt(dx * dx + dy * dy) < 10) return "extreme_pose";
  return std::nullopt;
}

std::optional<std::string_view> face_quality_reason(const FaceRow& face, int columns, int rows) {
  if (auto reason = check_face_size(face)) return reason;
  if (auto reason = check_face_framing(face, columns, rows)) return reason;
  return check_face_pose(face);
}

std::optional<std::string_view> check_crop_brightness(double mean, double deviation) {
  if (mean < 10 || deviation < 6) return "too_dark";
  return std::nullopt;
}

void copy_error_text(char* buffer, std::int32_t size, std::string_view text) {
  if (buffer == nullptr || size < 1) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  std::memset(buffer + n, 0, static_cast<std::size_t>(size) - n);
}

Result<std::vector<unsigned char>> load_face_model(const char* path) {
  // An invalid text becomes the empty path, which does not open.
  const std::string name = path != nullptr && domain::text::is_valid_utf8(path) ? path : "";
  std::ifstream file(name, std::ios::binary | std::ios::ate);
  if (!file.is_open()) return fail(kCouldNotOpenModelText);
  const std::streamoff size = file.tellg();
  if (size < 1 || static_cast<unsigned long long>(size) > kMaxModelBytes) return fail(kModelSizeText);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size), 0);
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) return fail(kCouldNotReadModelText);
  return bytes;
}

}  // namespace vurn::platform::face

#include "platform/face/face_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include <opencv2/imgproc.hpp>

#include "domain/text/utf8.h"

namespace vurn::platform::face {

cv::Mat enhance_contrast(const cv::Mat& bgr) {
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  std::vector<cv::Mat> channels;
  cv::split(lab, channels);
  auto clahe = cv::createCLAHE(2.0, cv::Size(8, 8));
  clahe->apply(channels[0], channels[0]);
  cv::merge(channels, lab);
  cv::Mat out;
  cv::cvtColor(lab, out, cv::COLOR_Lab2BGR);
  cv::Mat grey;
  cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
  if (cv::mean(grey)[0] < 75) {
    cv::Mat table(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) {
      const double level = std::nearbyint(std::pow(i / 255.0, 0.7) * 255.0);
      table.at<unsigned char>(i) = static_cast<unsigned char>(std::clamp(level, 0.0, 255.0));
    }
    cv::LUT(out, table, out);
  }
  return out;
}

std::vector<FaceRow> detect_faces_at(cv::FaceDetectorYN& detector, const cv::Mat& image, int size) {
  const double scale = std::min(static_cast<double>(size) / std::max(image.cols, image.rows), 1.0);
  cv::Mat resized;
  cv::resize(image, resized, cv::Size(), scale, scale, cv::INTER_AREA);
  detector.setInputSize(resized.size());
  cv::Mat faces;
  (void)detector.detect(resized, faces);
  std::vector<FaceRow> rows;
  if (faces.empty()) return rows;
  cv::Mat values;
  faces.convertTo(values, CV_32F);
  const auto factor = static_cast<float>(scale);
  for (int r = 0; r < values.rows; ++r) {
    FaceRow row{};
    for (int c = 0; c < 15 && c < values.cols; ++c) row[c] = values.at<float>(r, c);
    for (int c = 0; c < 14; ++c) row[c] /= factor;
    rows.push_back(row);
  }
  return rows;
}

std::optional<std::string_view> check_face_size(const FaceRow& face) {
  if (face[2] < 48 || face[3] < 48) return "too_small";
  return std::nullopt;
}

std::optional<std::string_view> check_face_framing(const FaceRow& face, int columns, int rows) {
  const cv::Rect2f box(face[0], face[1], face[2], face[3]);
  const cv::Rect2f frame(0, 0, static_cast<float>(columns), static_cast<float>(rows));
  float inside_width = 0;
  float inside_height = 0;
  if (box.width > 0 && box.height > 0) {
    const cv::Rect2f inside = box & frame;
    if (!inside.empty()) {
      inside_width = inside.width;
      inside_height = inside.height;
    }
  }
  if (box.width * box.height * 0.8f > inside_width * inside_height) return "cropped_face";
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

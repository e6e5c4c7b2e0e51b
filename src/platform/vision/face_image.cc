/*
 * Prepares images for the face analysis: one function lifts the contrast of dark or flat pictures,
 * the other runs the detector on a shrunken copy and maps the results back.
 */
#include "platform/vision/face_image.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace vurn::platform::face {

cv::Mat enhance_contrast(const cv::Mat& bgr) {
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  std::vector<cv::Mat> channels;
  cv::split(lab, channels);
  auto clahe = cv::createCLAHE(2.0, cv::Size(8, 8));
  // Equalizes lightness alone; the two colour channels stay as they are.
  clahe->apply(channels[0], channels[0]);
  cv::merge(channels, lab);
  cv::Mat out;
  cv::cvtColor(lab, out, cv::COLOR_Lab2BGR);
  cv::Mat grey;
  cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
  if (cv::mean(grey)[0] < 75) {
    cv::Mat table(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) {
      // Brightens the middle tones and keeps 0 and 255: level 64 becomes 97.
      const double level = std::nearbyint(std::pow(i / 255.0, 0.7) * 255.0);
      table.at<unsigned char>(i) = static_cast<unsigned char>(std::clamp(level, 0.0, 255.0));
    }
    cv::LUT(out, table, out);
  }
  return out;
}

std::vector<FaceRow> detect_faces_at(cv::FaceDetectorYN& detector, const cv::Mat& image, int size) {
  // Capped at 1, so small images are not enlarged. 1280 × 720 at size 320 gives 0.25, hence 320 ×
  // 180.
  const double scale = std::min(static_cast<double>(size) / std::max(image.cols, image.rows), 1.0);
  cv::Mat resized;
  cv::resize(image, resized, cv::Size(), scale, scale, cv::INTER_AREA);
  // The detector refuses an image whose size differs from the one set here.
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
    // Columns 0 to 13 are coordinates, so 80 at scale 0.25 becomes 320; column 14, the score, is
    // not scaled.
    for (int c = 0; c < 14; ++c) row[c] /= factor;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace vurn::platform::face

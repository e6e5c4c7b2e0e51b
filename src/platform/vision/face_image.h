#pragma once
// The image steps of the face analysis: contrast enhancement and detection
// at one size. Stateless; the detector passed in is the caller's (the face
// entry's model cache, under its mutex).

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect/face.hpp>

#include "platform/face/face_analysis.h"

namespace vurn::platform::face {

// CLAHE on the Lab lightness; a gamma of 0.7 when the result's mean grey
// is below 75.
cv::Mat enhance_contrast(const cv::Mat& bgr);

// The faces in `image` shrunk to at most `size` on its longer side, in the
// coordinates of `image`.
std::vector<FaceRow> detect_faces_at(cv::FaceDetectorYN& detector, const cv::Mat& image, int size);

}  // namespace vurn::platform::face

/*
 * Computes a 128-value embedding of the single face in a BGRA frame. The exported entry checks the
 * arguments, takes the mutex and turns exceptions into -1 with a text. Under that lock, embed
 * loads or reuses the two models, lets find_faces try its passes, and checks the face and its
 * aligned crop before the recognizer runs. It returns 0 with an embedding, 1 for no face, 2 for
 * several and 3 for a face refused with a reason.
 */
#include "platform/vision/vision_module.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect/face.hpp>

#include "platform/face/face_analysis.h"
#include "platform/vision/face_image.h"

namespace {

namespace face = vurn::platform::face;

constexpr const char* kInvalidFrameText = "Invalid camera frame dimensions";
constexpr const char* kInvalidLandmarksText = "Invalid face landmarks";
constexpr const char* kEmbeddingSizeText = "Unexpected SFace embedding dimensions";
constexpr int kMaxSide = 1920;

// One lock for the whole analysis: besides the cache, it guards the detector, whose input size
// changes from pass to pass.
std::mutex& face_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Touched only under face_mutex().
struct ModelCache {
  cv::Ptr<cv::FaceDetectorYN> detector;
  cv::Ptr<cv::FaceRecognizerSF> recognizer;
  std::string detector_path;
  std::string recognizer_path;
};

ModelCache& model_cache() {
  static ModelCache cache;
  return cache;
}

// Carries an error text up to the exported entry, which copies what() into the caller's buffer.
struct Failure : std::exception {
  explicit Failure(std::string text) : text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }
  std::string text;
};

template <class T>
T checked(vurn::Result<T> result) {
  if (!result) throw Failure(result.error().message());
  return std::move(*result);
}

// OpenCV 4.6 creates the networks from paths only: the files are read and
// checked first, then handed to OpenCV by the same paths.
void ensure_models(const char* detector_path, const char* recognizer_path) {
  // Both models are reused while both paths stay the same; a change in either one reloads both.
  ModelCache& cache = model_cache();
  if (cache.detector && cache.recognizer && cache.detector_path == detector_path &&
      cache.recognizer_path == recognizer_path) {
    return;
  }
  (void)checked(face::load_face_model(detector_path));
  // 0.65 is the lowest score kept, 0.3 the overlap limit for suppressing duplicates, 5000 the
  // number of candidates considered. The 320 × 320 size is a start value, as detect_faces_at sets
  // the real one before each detection.
  cache.detector = cv::FaceDetectorYN::create(detector_path, "", cv::Size(320, 320), 0.65f, 0.3f, 5000,
                                              cv::dnn::DNN_BACKEND_OPENCV, cv::dnn::DNN_TARGET_CPU);
  (void)checked(face::load_face_model(recognizer_path));
  cache.recognizer =
      cv::FaceRecognizerSF::create(recognizer_path, "", cv::dnn::DNN_BACKEND_OPENCV, cv::dnn::DNN_TARGET_CPU);
  cache.detector_path = detector_path;
  cache.recognizer_path = recognizer_path;
}

struct Found {
  std::vector<face::FaceRow> faces;
  cv::Mat image;
  int flag = 0;
};

// The detection passes: plain, enhanced, rotated; the first pass that finds
// a face decides.
Found find_faces(cv::FaceDetectorYN& detector, const cv::Mat& frame) {
  // A pass that finds several faces also ends the search, so embed then reports 2 without trying
  // the others. The image goes back with the rows because their coordinates apply to that image
  // alone. flag records the pass: 0 plain, 1 enhanced, 2 rotated.
  for (int size : {320, 640}) {
    auto faces = face::detect_faces_at(detector, frame, size);
    if (!faces.empty()) return {std::move(faces), frame, 0};
  }
  const cv::Mat enhanced = face::enhance_contrast(frame);
  for (int size : {320, 640}) {
    auto faces = face::detect_faces_at(detector, enhanced, size);
    if (!faces.empty()) return {std::move(faces), enhanced, 1};
  }
  // Turns the enhanced frame about its centre by 20 degrees each way, for tilted heads. The canvas
  // keeps its size, so corners are cut off and the gaps are black.
  for (double angle : {-20.0, 20.0}) {
    const cv::Point2f centre(static_cast<float>(frame.cols * 0.5), static_cast<float>(frame.rows * 0.5));
    const cv::Mat rotation = cv::getRotationMatrix2D(centre, angle, 1.0);
    cv::Mat rotated;
    cv::warpAffine(enhanced, rotated, rotation, enhanced.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0));
    auto faces = face::detect_faces_at(detector, rotated, 320);
    if (!faces.empty()) return {std::move(faces), rotated, 2};
  }
  return {};
}

std::int32_t embed(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, const char* detector_path,
                   const char* recognizer_path, float* embedding, FaceSample* sample, char* error,
                   std::int32_t error_size) {
  ensure_models(detector_path, recognizer_path);
  ModelCache& cache = model_cache();
  // Wraps the caller's pixels without copying them, as packed rows of width × 4 bytes. cv::Mat
  // takes a mutable pointer, but the conversion only reads from it.
  const cv::Mat wrapped(height, width, CV_8UC4, const_cast<std::uint8_t*>(pixels));
  cv::Mat frame;
  cv::cvtColor(wrapped, frame, cv::COLOR_BGRA2BGR);

  Found found = find_faces(*cache.detector, frame);
  if (found.faces.size() > 1) {
    if (sample) sample->face_count = static_cast<float>(found.faces.size());
    return 2;
  }
  if (found.faces.empty()) return 1;
  const face::FaceRow& row = found.faces.front();
  // sample is optional and filled step by step, so a face refused further down still leaves the
  // values known by then.
  if (sample) {
    sample->score = row[14];
    sample->enhanced = static_cast<float>(found.flag);
    sample->face_count = 1;
  }
  if (!std::all_of(row.begin(), row.end(), [](float v) { return std::isfinite(v); })) {
    throw Failure(kInvalidLandmarksText);
  }
  if (auto reason = face::face_quality_reason(row, found.image.cols, found.image.rows)) {
    face::copy_error_text(error, error_size, *reason);
    return 3;
  }
  // alignCrop expects the face as one row of 15 floats and uses its landmarks, so it must get the
  // image they were found in, not the original frame.
  cv::Mat face_row(1, 15, CV_32F);
  std::copy(row.begin(), row.end(), face_row.ptr<float>());
  cv::Mat crop;
  cache.recognizer->alignCrop(found.image, face_row, crop);
  cv::Mat grey;
  cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(grey, mean, deviation);
  if (sample) sample->brightness = static_cast<float>(mean[0]);
  if (auto reason = face::check_crop_brightness(mean[0], deviation[0])) {
    face::copy_error_text(error, error_size, *reason);
    return 3;
  }
  // Frames from the later passes are enhanced already, so a dark crop is enhanced here only after
  // the plain pass: mean 60 with flag 0 is, with flag 1 it is not. brightness keeps the mean from
  // before.
  if (mean[0] < 65 && found.flag == 0) {
    crop = face::enhance_contrast(crop);
    if (sample) sample->enhanced = 1;
  }
  cv::Mat feature;
  cache.recognizer->feature(crop, feature);
  // The copy below reads 128 floats, and embedding must have room for as many.
  if (feature.total() != 128) throw Failure(kEmbeddingSizeText);
  cv::Mat values;
  feature.reshape(1, 1).convertTo(values, CV_32F);
  // Scales the vector to length 1, so the dot product of two embeddings is their cosine
  // similarity.
  cv::normalize(values, values, 1, 0, cv::NORM_L2);
  std::copy(values.ptr<float>(), values.ptr<float>() + 128, embedding);
  return 0;
}

}  // namespace

extern "C" std::int32_t vurn_vision_face_embed(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                                               const char* detector_path, const char* recognizer_path,
                                               float* embedding, FaceSample* sample, char* error,
                                               std::int32_t error_size) {
  // Cleared before the checks, so a rejected call does not leave an earlier result in it.
  if (sample) *sample = FaceSample{};
  if (pixels == nullptr || embedding == nullptr || detector_path == nullptr || recognizer_path == nullptr ||
      width <= 0 || width > kMaxSide || height <= 0 || height > kMaxSide) {
    face::copy_error_text(error, error_size, kInvalidFrameText);
    return -1;
  }
  std::lock_guard guard(face_mutex());
  // An exception must not leave this C entry. The error text is written for -1 and 3; for 0, 1 and
  // 2 the buffer is left as it was.
  try {
    return embed(pixels, width, height, detector_path, recognizer_path, embedding, sample, error, error_size);
  } catch (const std::exception& e) {
    face::copy_error_text(error, error_size, e.what());
  } catch (...) {
    face::copy_error_text(error, error_size, "Face analysis failed");
  }
  return -1;
}

/*
 * Checks face analysis from single rules up to the native entry: box quality, crop brightness,
 * contrast, error text copying, model file loading and embedding. The first tests call plain
 * functions with made-up values, FaceModelTest makes files of exact sizes, and FaceEmbedTest has a
 * Python script write three small networks once for its suite. Every embed call here returns -1,
 * so those tests tell the outcomes apart by the error text and by which model files were opened.
 * Loaded models stay in the process between calls, so what one test loads can affect the next.
 */
#include "platform/face/face_analysis.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/native/face.h"
#include "platform/vision/face_image.h"
#include "support/temp_dir.h"

namespace vurn::platform::face {
namespace {

// x, y, width, height, right eye, left eye, nose, mouth corners, score.
FaceRow row(float x, float y, float w, float h, float eye_gap = 30) {
  // Only the left eye moves with eye_gap, so a case can change the eye distance and nothing else.
  // row(100, 100, 100, 100, 10) puts the eyes at x 110 and x 120, both at y 120.
  return {x, y, w, h, x + 10, y + 20, x + 10 + eye_gap, y + 20, x + 25, y + 35, x + 15, y + 45, x + 35, y + 45, 0.9f};
}

// The cases sit in pairs on either side of a limit, in a 640 by 480 frame. A box at x -20 with
// width 100 has 80 of its 100 columns inside and passes; at x -21 it has 79 and is cropped. The
// last case breaks two rules, being 47 wide with only 7 columns inside, and fixes which reason is
// reported.
TEST(FaceQualityTest, EachCheckDecidesAtItsBoundary) {
  struct Case {
    const char* name;
    FaceRow face;
    std::optional<std::string_view> reason;
  };
  const std::vector<Case> cases = {
      {"47 wide", row(100, 100, 47, 60), "too_small"},
      {"47 high", row(100, 100, 60, 47), "too_small"},
      {"48 by 48", row(100, 100, 48, 48), std::nullopt},
      {"exactly 80 % inside", row(-20, 100, 100, 100), std::nullopt},
      {"less than 80 % inside", row(-21, 100, 100, 100), "cropped_face"},
      {"wholly outside", row(700, 100, 100, 100), "cropped_face"},
      {"eyes 9.9 apart", row(100, 100, 100, 100, 9.9f), "extreme_pose"},
      {"eyes 10 apart", row(100, 100, 100, 100, 10), std::nullopt},
      {"small and cropped: size first", row(-40, 100, 47, 47), "too_small"},
  };
  for (const Case& c : cases) EXPECT_EQ(face_quality_reason(c.face, 640, 480), c.reason) << c.name;
}

// Either value alone is enough to refuse the crop, and both limits are inclusive: 10 and 6
// together still pass, while 9 or 5.9 does not.
TEST(FaceQualityTest, ADimOrFlatCropIsTooDark) {
  EXPECT_EQ(check_crop_brightness(9, 20), "too_dark");
  EXPECT_EQ(check_crop_brightness(40, 5.9), "too_dark");
  EXPECT_EQ(check_crop_brightness(40, 20), std::nullopt);
  EXPECT_EQ(check_crop_brightness(10, 6), std::nullopt);
}

TEST(EnhanceContrastTest, ADarkImageIsBrightenedAndKeepsItsShape) {
  cv::Mat dark(120, 160, CV_8UC3);
  // The upper bound of randu is exclusive, so the channels hold 10 to 49 and the grey mean is near
  // 30. The output mean therefore has to reach about 40.
  cv::randu(dark, cv::Scalar::all(10), cv::Scalar::all(50));
  const cv::Mat out = enhance_contrast(dark);
  EXPECT_EQ(out.size(), dark.size());
  EXPECT_EQ(out.type(), CV_8UC3);
  cv::Mat grey_in;
  cv::Mat grey_out;
  cv::cvtColor(dark, grey_in, cv::COLOR_BGR2GRAY);
  cv::cvtColor(out, grey_out, cv::COLOR_BGR2GRAY);
  EXPECT_GT(cv::mean(grey_out)[0], cv::mean(grey_in)[0] + 10);
}

// Five bytes hold "too_" and the NUL, one byte holds the NUL alone, and a size of 0 or a null
// buffer writes nothing. A short text also clears the rest of the buffer, so none of the old bytes
// remain after it.
TEST(ErrorTextTest, TheBufferTakesSizeMinusOneBytesAndANul) {
  char five[5] = {'x', 'x', 'x', 'x', 'x'};
  copy_error_text(five, 5, "too_small");
  // The explicit length makes the comparison cover the NUL as well; a plain C string comparison
  // would stop before it.
  EXPECT_EQ(std::string(five, 5), std::string("too_\0", 5));
  char one[1] = {'x'};
  copy_error_text(one, 1, "too_small");
  EXPECT_EQ(one[0], '\0');
  char untouched[2] = {'x', 'y'};
  copy_error_text(untouched, 0, "too_small");
  copy_error_text(nullptr, 5, "too_small");
  EXPECT_EQ(untouched[0], 'x');
  char padded[8];
  std::fill(std::begin(padded), std::end(padded), 'x');
  copy_error_text(padded, 8, "ab");
  EXPECT_EQ(std::string(padded, 8), std::string("ab\0\0\0\0\0\0", 8));
}

class FaceModelTest : public ::testing::Test {
 protected:
  // Growing an empty file with resize_file gives it zero bytes without writing them out, which
  // keeps the 64 MiB files quick to make.
  std::string file(const std::string& name, std::uintmax_t size) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
    return path.string();
  }
  testing::TempDir dir_;
};

// A missing file and a null path share one text; an empty file and one a single byte too large
// share the other. The file of exactly the maximum size is all zeros and still loads, so this step
// judges the size and not whether the content is a model.
TEST_F(FaceModelTest, TheFileSizeIsBoundedTo64MiB) {
  EXPECT_EQ(load_face_model((dir_.path() / "missing.onnx").c_str()).error().message(), kCouldNotOpenModelText);
  EXPECT_EQ(load_face_model(nullptr).error().message(), kCouldNotOpenModelText);
  EXPECT_EQ(load_face_model(file("empty.onnx", 0).c_str()).error().message(), kModelSizeText);
  EXPECT_EQ(load_face_model(file("big.onnx", kMaxModelBytes + 1).c_str()).error().message(), kModelSizeText);
  auto exact = load_face_model(file("exact.onnx", kMaxModelBytes).c_str());
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), kMaxModelBytes);
}

// The native entry on frames the test makes; the stand-in network loads
// but answers nothing a detector would.
class FaceEmbedTest : public ::testing::Test {
 protected:
  // Runs once for the suite because each network costs a Python process. The first command that
  // fails leaves made_ false and stops the loop, and SetUp then skips every test instead of
  // failing it.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const std::string script = std::string(VURN_SOURCE_DIR) + "/scripts/face-standin-model.py";
    for (const char* name : {"detector.onnx", "recognizer.onnx", "detector2.onnx"}) {
      const std::string command = "/usr/bin/python3 '" + script + "' '" + (dir_->path() / name).string() + "'";
      made_ = std::system(command.c_str()) == 0;
      if (!made_) return;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "python3-onnx is needed for the stand-in network";
  }
  static std::string path(const char* name) { return (dir_->path() / name).string(); }

  int embed(int width, int height, const char* detector, const char* recognizer, FaceSample* sample, char* error,
            int size) {
    // A zero side still gets one row or column, so the pixel pointer is valid and a refusal comes
    // from the dimensions, not from a null buffer. The first factor is widened to size_t so the
    // product is not computed in int.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(std::max(width, 1)) * std::max(height, 1) * 4, 128);
    return vurn_win_face_embed(pixels.data(), width, height, detector, recognizer, embedding_.data(), sample, error,
                               size);
  }

  static testing::TempDir* dir_;
  static bool made_;
  std::vector<float> embedding_ = std::vector<float>(128, 0);
};
testing::TempDir* FaceEmbedTest::dir_ = nullptr;
bool FaceEmbedTest::made_ = false;

// Both groups of cases return -1, so only the text shows whether a call was stopped by the
// argument checks. A null recognizer path is reported with the same text as a bad frame side.
TEST_F(FaceEmbedTest, FrameSidesOutside1To1920AndNullArgumentsAreRefused) {
  const std::string det = path("detector.onnx");
  const std::string rec = path("recognizer.onnx");
  struct Case {
    int width;
    int height;
    const char* recognizer;
    bool refused;
  };
  const std::vector<Case> cases = {{1920, 1080, rec.c_str(), false}, {1921, 1080, rec.c_str(), true},
                                   {640, 0, rec.c_str(), true},       {640, 1921, rec.c_str(), true},
                                   {640, 480, nullptr, true},         {1, 1, rec.c_str(), false}};
  for (const Case& c : cases) {
    // The fields start nonzero so that the sum below proves the entry clears them even when it
    // fails.
    FaceSample sample{1, 2, 3, 4};
    char error[1024] = {};
    const int result = embed(c.width, c.height, det.c_str(), c.recognizer, &sample, error, sizeof error);
    EXPECT_EQ(result, -1) << c.width << "x" << c.height;
    EXPECT_EQ(sample.score + sample.brightness + sample.enhanced + sample.face_count, 0) << c.width;
    if (c.refused) {
      EXPECT_STREQ(error, "Invalid camera frame dimensions") << c.width << "x" << c.height;
    } else {
      // Past the argument checks, the stand-in network fails inside OpenCV.
      EXPECT_STRNE(error, "Invalid camera frame dimensions") << c.width << "x" << c.height;
      EXPECT_GT(std::strlen(error), 0u);
    }
  }
}

// The detector is missing in the first call and the recognizer is empty in the second, so each of
// the two paths is checked. Passing a null sample is allowed.
TEST_F(FaceEmbedTest, ModelFileFailuresAreTheirOwnTexts) {
  char error[1024] = {};
  testing::TempDir empty_dir;
  const std::string empty = (empty_dir.path() / "empty.onnx").string();
  std::ofstream(empty).close();
  EXPECT_EQ(embed(64, 64, (dir_->path() / "nothing.onnx").c_str(), path("recognizer.onnx").c_str(), nullptr, error,
                  sizeof error),
            -1);
  EXPECT_STREQ(error, kCouldNotOpenModelText);
  EXPECT_EQ(embed(64, 64, path("detector.onnx").c_str(), empty.c_str(), nullptr, error, sizeof error), -1);
  EXPECT_STREQ(error, kModelSizeText);
}

// Opens of the model files seen by inotify while `body` runs.
template <class Body>
int model_opens(const std::vector<std::string>& files, Body body) {
  // Non-blocking, so the read loop ends once the queue is empty instead of waiting for more
  // events. The watches are placed before body runs, since earlier opens are not reported.
  const int fd = inotify_init1(IN_NONBLOCK);
  for (const auto& f : files) inotify_add_watch(fd, f.c_str(), IN_OPEN);
  body();
  int opens = 0;
  alignas(inotify_event) char buffer[4096];
  // inotify merges identical events that follow each other unread, so the count can be lower than
  // the real number of opens. Compare it with zero only.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->mask & IN_OPEN) ++opens;
      // Events vary in length: a fixed header followed by len bytes of name.
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(fd);
  return opens;
}

// detector2.onnx comes first because no other test uses it, so its pair cannot be loaded already.
// Repeating a pair opens nothing, even though the call before it returned -1. Changing only the
// detector path makes a different pair and opens files again.
TEST_F(FaceEmbedTest, ModelsAreLoadedOncePerPairOfPaths) {
  const std::vector<std::string> files = {path("detector.onnx"), path("recognizer.onnx"), path("detector2.onnx")};
  char error[1024] = {};
  auto call = [&](const std::string& detector) {
    return embed(64, 64, detector.c_str(), files[1].c_str(), nullptr, error, sizeof error);
  };
  // The stand-in loads: the failure is OpenCV's own, during detection.
  EXPECT_GT(model_opens(files, [&] { EXPECT_EQ(call(files[2]), -1); }), 0);
  EXPECT_STRNE(error, kCouldNotOpenModelText);
  EXPECT_STRNE(error, kModelSizeText);
  EXPECT_EQ(model_opens(files, [&] { EXPECT_EQ(call(files[2]), -1); }), 0);
  EXPECT_GT(model_opens(files, [&] { EXPECT_EQ(call(files[0]), -1); }), 0);
  EXPECT_EQ(model_opens(files, [&] { EXPECT_EQ(call(files[0]), -1); }), 0);
}

}  // namespace
}  // namespace vurn::platform::face

// One preview frame of a 640×480 picture as the camera worker encodes it
// (byte swap, PNG, Base64 data URL) beside a plain OpenCV PNG encoding of
// the same picture.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/camera/preview_image.h"

namespace {

// A camera-like picture: smooth gradients with a little sensor noise.
cv::Mat picture() {
  cv::Mat bgr(480, 640, CV_8UC3);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 255 / 640, y * 255 / 480, 128);
  }
  cv::Mat noise(480, 640, CV_8UC3);
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(8));
  bgr += noise;
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

void BM_WorkerPreviewFrame(benchmark::State& state) {
  const cv::Mat bgra = picture();
  const std::vector<std::uint8_t> pixels(bgra.data, bgra.data + bgra.total() * 4);
  std::size_t bytes = 0;
  for (auto _ : state) {
    vurn::platform::camera::BgraFrame frame{pixels, 640, 480};
    auto url = vurn::platform::camera::preview_data_url(frame);
    bytes = url ? url->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["data_url_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WorkerPreviewFrame)->Unit(benchmark::kMillisecond);

void BM_OpenCvPng(benchmark::State& state) {
  const cv::Mat bgra = picture();
  std::vector<std::uint8_t> png;
  for (auto _ : state) {
    cv::imencode(".png", bgra, png);
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_OpenCvPng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

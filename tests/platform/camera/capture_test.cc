/*
 * Checks the steps between a V4L2 device and the preview picture: choosing a capture format,
 * mapping errno values to camera statuses, converting YUYV and MJPEG buffers to BGRA, and packing
 * a frame as a PNG data URL. The tests work on small buffers made in place, so they need no
 * camera. Only the device listing looks at the machine, and it skips its last check if a camera is
 * present.
 */
#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "domain/text/base64.h"
#include "platform/camera/preview_image.h"
#include "platform/camera/v4l2_source.h"
#include "platform/tray/tray.h"
#include "support/temp_dir.h"

namespace vurn::platform::camera {
namespace {

// The distance is the sum of both side differences: 1280x720 gives 640 + 240 = 880, 320x240 gives
// 320 + 240 = 560, and 640x480 gives 0 and wins. The pixel format plays no part, and the result is
// an index into the full offered list, skipped entries included.
TEST(CaptureFormatTest, ChoosesTheSizeNearest640By480AndTheFirstOfEqualDistances) {
  struct Case {
    std::vector<OfferedFormat> offered;
    std::optional<std::size_t> chosen;
  };
  const std::uint32_t y = V4L2_PIX_FMT_YUYV;
  const std::uint32_t m = V4L2_PIX_FMT_MJPEG;
  const std::vector<Case> cases = {
      {{{y, 1280, 720}, {y, 640, 480}, {y, 320, 240}}, 1},
      {{{y, 800, 600}, {m, 480, 360}}, 0},        // 280 and 280: the first
      {{{m, 480, 360}, {y, 800, 600}}, 0},
      {{{y, 2560, 1440}, {y, 0, 480}, {y, 1920, 1080}}, 2},  // too large or empty sides do not count
      {{{y, 1921, 1080}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(choose_format(cases[i].offered), cases[i].chosen) << "case " << i;
  }
}

// Both permission errors share -1 and a busy device has its own -2; the other errors tested here
// give -4.
TEST(CaptureFormatTest, MapsDeviceErrorsToStatuses) {
  const std::vector<std::pair<int, int>> cases = {{EACCES, -1}, {EPERM, -1}, {EBUSY, -2}, {ENODEV, -4}, {EIO, -4}, {EINVAL, -4}};
  for (const auto& [error, status] : cases) EXPECT_EQ(status_for_errno(error), status) << error;
}

TEST(CaptureConversionTest, TurnsYuyvIntoBgraPixels) {
  // Two pixels of full-range grey levels: Y 16 is black, Y 235 white (BT.601).
  const std::vector<std::uint8_t> yuyv = {16, 128, 235, 128};
  // Two pixels share one pair of colour values, here the neutral 128, so 4 bytes in become 8 bytes
  // out.
  auto frame = convert_to_bgra(V4L2_PIX_FMT_YUYV, yuyv, 2, 1);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->pixels.size(), 8u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_LE(frame->pixels[c], 2) << c;
    EXPECT_GE(frame->pixels[4 + c], 253) << c;
  }
  EXPECT_EQ(frame->pixels[3], 255);
  EXPECT_EQ(frame->pixels[7], 255);
  // A short buffer, an odd width, another format.
  EXPECT_FALSE(convert_to_bgra(V4L2_PIX_FMT_YUYV, std::vector<std::uint8_t>(3), 2, 1));
  // Six bytes are the right amount for three pixels, so only the odd width can be the reason for
  // the refusal. In the same way the RGB24 buffer below has the right size for its format.
  EXPECT_FALSE(convert_to_bgra(V4L2_PIX_FMT_YUYV, std::vector<std::uint8_t>(6), 3, 1));
  EXPECT_FALSE(convert_to_bgra(V4L2_PIX_FMT_RGB24, std::vector<std::uint8_t>(6), 2, 1));
}

TEST(CaptureConversionTest, DecodesMjpegOfTheNegotiatedSizeOnly) {
  // cv::Mat takes rows before columns, so this picture is 24 wide and 16 high, and its colour is
  // in blue, green, red order.
  cv::Mat picture(16, 24, CV_8UC3, cv::Scalar(200, 100, 50));
  std::vector<std::uint8_t> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100}));
  auto frame = convert_to_bgra(V4L2_PIX_FMT_MJPEG, jpeg, 24, 16);
  ASSERT_TRUE(frame);
  const std::uint8_t expected[4] = {200, 100, 50, 255};
  // JPEG is lossy even at quality 100, hence the tolerance.
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(frame->pixels[c], expected[c], 3) << c;
  EXPECT_FALSE(convert_to_bgra(V4L2_PIX_FMT_MJPEG, jpeg, 32, 16));  // another size than negotiated
  // The bytes begin with a JPEG start marker but hold no picture.
  EXPECT_FALSE(convert_to_bgra(V4L2_PIX_FMT_MJPEG, std::vector<std::uint8_t>{0xFF, 0xD8, 0x00}, 24, 16));
}

TEST(V4l2SourceTest, ListsNoCameraWithoutCaptureNodes) {
  // An empty folder takes the place of the device folder; finding nothing there is an empty list,
  // not an error.
  testing::TempDir dev;
  auto source = make_v4l2_source(dev.path().string());
  auto devices = source->list();
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());
  // This machine has no capture device at all.
  auto system = make_v4l2_source();
  auto listed = system->list();
  ASSERT_TRUE(listed);
  if (!listed->empty()) GTEST_SKIP() << "a capture device is present";
  BgraFrame frame;
  EXPECT_EQ(system->read(frame, std::chrono::steady_clock::now()), -4);  // nothing open
}

TEST(PreviewImageTest, DataUrlHoldsThePixelsAsRgbaPng) {
  BgraFrame frame;
  frame.width = 3;
  frame.height = 2;
  for (std::uint8_t i = 0; i < 6; ++i) {
    // Blue, green and red follow different rules, so swapped channels or pixels in the wrong order
    // change the result.
    frame.pixels.insert(frame.pixels.end(), {static_cast<std::uint8_t>(10 * i), static_cast<std::uint8_t>(i + 1),
                                             static_cast<std::uint8_t>(200 - i), 255});
  }
  const auto original = frame.pixels;
  auto url = preview_data_url(frame);
  ASSERT_TRUE(url) << url.error().message();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url->starts_with(prefix));
  auto png = domain::text::decode_base64(url->substr(prefix.size()));
  ASSERT_TRUE(png);
  auto decoded = decode_png_rgba({reinterpret_cast<const unsigned char*>(png->data()), png->size()});
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->width, 3);
  EXPECT_EQ(decoded->height, 2);
  std::vector<std::uint8_t> rgba = original;
  // Swapping bytes 0 and 2 turns BGRA into RGBA: the first pixel 0, 1, 200, 255 becomes 200, 1, 0,
  // 255. PNG is lossless, so the comparison can be exact.
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  EXPECT_EQ(decoded->rgba, rgba);
}

}  // namespace
}  // namespace vurn::platform::camera

// Makes the first face and frame calls of a process and prints what it had
// mapped around them:
//
//   opencv_before=0|1 face=RESULT error=TEXT frame=0|1 opencv_after=0|1
//
// face: vurn_win_face_embed on an empty frame (the module refuses it; without
// the module the call answers unavailable). frame: a 2×1 YUYV buffer
// converted.

#include <linux/videodev2.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/camera/v4l2_source.h"
#include "platform/native/face.h"

namespace {

bool opencv_mapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libopencv") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main() {
  const bool before = opencv_mapped();
  const std::uint8_t pixel[4] = {};
  float embedding[128] = {};
  FaceSample sample{};
  char error[256] = {};
  const std::int32_t face = vurn_win_face_embed(pixel, 0, 0, "", "", embedding, &sample, error, sizeof error);
  const std::vector<std::uint8_t> yuyv = {76, 84, 76, 255};
  const bool frame = vurn::platform::camera::convert_to_bgra(V4L2_PIX_FMT_YUYV, yuyv, 2, 1).has_value();
  std::printf("opencv_before=%d face=%d error=%s frame=%d opencv_after=%d\n", before ? 1 : 0, face, error,
              frame ? 1 : 0, opencv_mapped() ? 1 : 0);
  return 0;
}

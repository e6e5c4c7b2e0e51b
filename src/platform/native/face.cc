#include "platform/native/face.h"

#include "platform/face/face_analysis.h"
#include "platform/modules/vision_loader.h"

namespace {

constexpr const char* kModuleMissingText = "Face analysis module unavailable";

}  // namespace

// The analysis itself is in the vision module, opened on the first call.
extern "C" std::int32_t vurn_win_face_embed(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                                            const char* detector_path, const char* recognizer_path,
                                            float* embedding, FaceSample* sample, char* error,
                                            std::int32_t error_size) {
  const vurn::platform::VisionModule* module = vurn::platform::vision_module();
  if (module == nullptr) {
    if (sample) *sample = FaceSample{};
    vurn::platform::face::copy_error_text(error, error_size, kModuleMissingText);
    return -1;
  }
  return module->face_embed(pixels, width, height, detector_path, recognizer_path, embedding, sample, error,
                            error_size);
}

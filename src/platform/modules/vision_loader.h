#pragma once
// Opens the vision module beside the running program on first use and keeps
// it for the life of the process. Thread-safe.

#include "platform/vision/vision_module.h"

namespace vurn::platform {

struct VisionModule {
  decltype(&vurn_vision_face_embed) face_embed = nullptr;
  decltype(&vurn_vision_convert_frame) convert_frame = nullptr;
};

// The module's entries; none when the module is missing or lacks an entry
// (logged once). Tried once per process.
const VisionModule* vision_module();

}  // namespace vurn::platform

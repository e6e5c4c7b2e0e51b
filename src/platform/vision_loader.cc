/*
 * Opens the vision module on the first request and looks up its two entry points, giving callers
 * either both or nothing. The outcome, failure included, is kept for the rest of the process.
 */
#include "platform/vision_loader.h"

#include <dlfcn.h>

#include <optional>

#include "platform/log.h"
#include "platform/program_module.h"

namespace vurn::platform {
namespace {

constexpr std::string_view kLogTarget = "vurn_desktop_lib::platform::vision";

std::optional<VisionModule> open_module() {
  void* handle = open_program_module(vision::kModuleName, kLogTarget, "VISION_MODULE_UNAVAILABLE");
  if (handle == nullptr) return std::nullopt;
  VisionModule module;
  module.face_embed = reinterpret_cast<decltype(module.face_embed)>(::dlsym(handle, vision::kFaceEmbedEntry));
  module.convert_frame = reinterpret_cast<decltype(module.convert_frame)>(::dlsym(handle, vision::kConvertFrameEntry));
  if (module.face_embed == nullptr || module.convert_frame == nullptr) {
    ::dlclose(handle);
    log(LogLevel::warn, kLogTarget, "VISION_MODULE_UNAVAILABLE; reason=entry");
    return std::nullopt;
  }
  // The handle stays open on success, because closing it could unload the code that both pointers
  // lead to.
  return module;
}

}  // namespace

const VisionModule* vision_module() {
  static const std::optional<VisionModule> module = open_module();
  return module ? &*module : nullptr;
}

}  // namespace vurn::platform

/*
 * Looks up both functions of the vision module on the first vision_module() call and keeps the
 * outcome, success or failure, for later calls.
 */
#include "platform/modules/vision_loader.h"

#include <dlfcn.h>

#include <optional>

#include "platform/log/log.h"
#include "platform/modules/program_module.h"

namespace vurn::platform {
namespace {

constexpr std::string_view kLogTarget = "vurn_desktop_lib::platform::vision";

std::optional<VisionModule> open_module() {
  void* handle = open_program_module(vision::kModuleName, kLogTarget, "VISION_MODULE_UNAVAILABLE");
  if (handle == nullptr) return std::nullopt;
  VisionModule module;
  // Both entries must resolve, so a caller that gets a module can use either pointer without a
  // null check.
  if (!module_entry(handle, vision::kFaceEmbedEntry, module.face_embed) ||
      !module_entry(handle, vision::kConvertFrameEntry, module.convert_frame)) {
    ::dlclose(handle);
    log(LogLevel::warn, kLogTarget, "VISION_MODULE_UNAVAILABLE; reason=entry");
    return std::nullopt;
  }
  return module;
}

}  // namespace

const VisionModule* vision_module() {
  // The initialiser of a local static runs once, even when several threads make the first call
  // together.
  static const std::optional<VisionModule> module = open_module();
  return module ? &*module : nullptr;
}

}  // namespace vurn::platform

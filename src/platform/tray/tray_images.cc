/*
 * Embeds the two PNG files in the binary while it is assembled and returns the one asked for as a
 * span over that read-only data, so no image file is opened at run time.
 */
#include "platform/tray/tray_images.h"

#include <cstddef>
#include <cstdint>

#ifndef VURN_TRAY_IMAGE_DIR
#error "VURN_TRAY_IMAGE_DIR must name the folder of the status icon images"
#endif

// The bytes of each file in read-only data, followed by their count.
#define VURN_TRAY_IMAGE(name, file)                             \
  ".globl vurn_tray_" name "_bytes\n"                           \
  ".hidden vurn_tray_" name "_bytes\n"                          \
  "vurn_tray_" name "_bytes:\n"                                 \
  ".incbin \"" VURN_TRAY_IMAGE_DIR "/" file "\"\n"              \
  "vurn_tray_" name "_bytes_end:\n"                             \
  ".balign 8\n"                                                 \
  ".globl vurn_tray_" name "_size\n"                            \
  ".hidden vurn_tray_" name "_size\n"                           \
  "vurn_tray_" name "_size:\n"                                  \
  ".quad vurn_tray_" name "_bytes_end - vurn_tray_" name "_bytes\n"

// pushsection and popsection put the compiler's own section back afterwards. A PNG can have any
// length, so the macro aligns to 8 before the .quad that is read as a 64-bit count.
asm(".pushsection .rodata.vurn_tray_images, \"a\"\n" VURN_TRAY_IMAGE("idle", "tray_idle.png")
        VURN_TRAY_IMAGE("pending", "tray_pending.png") ".popsection\n");

// These names must match the labels the macro builds from "idle" and "pending".
extern "C" const unsigned char vurn_tray_idle_bytes[];
extern "C" const std::uint64_t vurn_tray_idle_size;
extern "C" const unsigned char vurn_tray_pending_bytes[];
extern "C" const std::uint64_t vurn_tray_pending_size;

namespace vurn::platform {

// The span owns nothing, and its bytes stay valid as long as the binary is loaded.
std::span<const unsigned char> tray_image_png(bool pending) {
  if (pending) return {vurn_tray_pending_bytes, static_cast<std::size_t>(vurn_tray_pending_size)};
  return {vurn_tray_idle_bytes, static_cast<std::size_t>(vurn_tray_idle_size)};
}

}  // namespace vurn::platform

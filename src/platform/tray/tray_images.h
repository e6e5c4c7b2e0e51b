#pragma once
// The two embedded status-icon images, as PNG files: the idle one (white)
// and the pending one (light violet).

#include <span>

namespace vurn::platform {

std::span<const unsigned char> tray_image_png(bool pending);

}  // namespace vurn::platform

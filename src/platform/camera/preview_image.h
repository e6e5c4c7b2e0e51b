#pragma once
// A preview frame as the desktop shows it: the BGRA pixels swapped to RGBA,
// encoded as PNG and written as a "data:image/png;base64," URL.

#include <string>

#include "domain/error.h"
#include "platform/camera/capture_source.h"

namespace vurn::platform::camera {

// The PNG bytes of an RGBA image, 8 bits a channel; the encoder's text on failure.
Result<std::string> encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);

// Swaps `frame` in place to RGBA, then the data URL of its PNG.
Result<std::string> preview_data_url(BgraFrame& frame);

}  // namespace vurn::platform::camera

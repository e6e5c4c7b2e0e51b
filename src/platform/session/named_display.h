#pragma once
// The display the environment names, in a file of its own so that a program
// that only asks for it (the console's message box) links no display layer.

#include <string>

namespace vurn::platform {

// The display the environment names ($DISPLAY, else $WAYLAND_DISPLAY);
// empty when none is.
std::string named_display();

}  // namespace vurn::platform

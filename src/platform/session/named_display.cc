#include "platform/session/named_display.h"

#include <cstdlib>

namespace vurn::platform {

std::string named_display() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace vurn::platform

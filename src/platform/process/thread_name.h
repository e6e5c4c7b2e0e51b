#pragma once
// Names the calling thread for debuggers, `top -H` and crash reports.

#include <string_view>

namespace vurn::platform {

// Linux keeps at most 15 bytes of a thread name; longer names are cut.
void set_current_thread_name(std::string_view name);

}  // namespace vurn::platform

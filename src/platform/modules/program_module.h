#pragma once
// Opens a module of the programs (a shared library built with them, such as
// the vision and popup modules) from the folder of the running program.

#include <string_view>

namespace vurn::platform {

// The dlopen handle, or null; a failure is logged under `target` as
// `event` with "reason=executable_path" or "reason=open".
void* open_program_module(const char* name, std::string_view target, std::string_view event);

void* program_module_symbol(void* handle, const char* name);

// Sets `entry` to the module's named function; false (and `entry` null)
// when the module lacks it.
template <class Function>
bool module_entry(void* handle, const char* name, Function*& entry) {
  entry = reinterpret_cast<Function*>(program_module_symbol(handle, name));
  return entry != nullptr;
}

}  // namespace vurn::platform

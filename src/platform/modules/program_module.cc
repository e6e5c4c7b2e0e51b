/*
 * Opens a shared library lying beside the running executable and looks up symbols in it.
 */
#include "platform/modules/program_module.h"

#include <dlfcn.h>

#include <string>

#include "platform/log/log.h"
#include "platform/process/executable_path.h"

namespace vurn::platform {

void* open_program_module(const char* name, std::string_view target, std::string_view event) {
  auto program = current_executable_path();
  if (!program) {
    log(LogLevel::warn, target, std::string(event) + "; reason=executable_path");
    return nullptr;
  }
  // /opt/app/main keeps /opt/app/, then the module name is added.
  const std::string path = program->substr(0, program->rfind('/') + 1) + name;
  // RTLD_NOW makes missing functions fail here rather than at their first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) log(LogLevel::warn, target, std::string(event) + "; reason=open");
  return handle;
}

void* program_module_symbol(void* handle, const char* name) {
  return handle == nullptr ? nullptr : ::dlsym(handle, name);
}

}  // namespace vurn::platform

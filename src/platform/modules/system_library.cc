#include "platform/modules/system_library.h"

#include <dlfcn.h>

namespace vurn::platform {

SystemLibrary* open_system_library(const char* soname) {
  // Never closed: the library's global state lives as long as the process.
  return static_cast<SystemLibrary*>(::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
}

void* library_symbol(SystemLibrary* library, const char* name) {
  return library == nullptr ? nullptr : ::dlsym(library, name);
}

}  // namespace vurn::platform

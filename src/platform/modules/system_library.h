#pragma once
// A library of the system that few runs call (the HTTP client, the system
// voice), opened by its soname on first use rather than linked: a linked
// library is mapped and relocated at every start of every program, used or
// not. Opened once, never closed; thread-safe as the callers' once-guards
// make it.
//
//   auto* library = platform::open_system_library("libfoo.so.1");
//   decltype(&foo_init) init = nullptr;
//   if (library == nullptr || !platform::resolve_symbol(library, "foo_init", init)) ...

namespace vurn::platform {

struct SystemLibrary;

// The library, or null when it cannot be opened.
SystemLibrary* open_system_library(const char* soname);

void* library_symbol(SystemLibrary* library, const char* name);

// Sets `entry` to the named function; false (and `entry` null) when the
// library lacks it.
template <class Function>
bool resolve_symbol(SystemLibrary* library, const char* name, Function*& entry) {
  entry = reinterpret_cast<Function*>(library_symbol(library, name));
  return entry != nullptr;
}

}  // namespace vurn::platform

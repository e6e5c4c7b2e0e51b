#pragma once
// The MIME library's set-up and ownership helpers, for this folder's code.

#include <gmime/gmime.h>

#include <memory>
#include <string_view>

namespace vurn::integrations::mail::body {

// Initialises the library once per process; every call of it first calls this.
void ensure_mime_library();

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A parser over a copy of `bytes`.
GObjectPtr<GMimeParser> mime_parser_over(std::string_view bytes);

}  // namespace vurn::integrations::mail::body

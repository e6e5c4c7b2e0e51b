#include "integrations/mail/body/mime_library.h"

#include <mutex>

namespace vurn::integrations::mail::body {

void ensure_mime_library() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

GObjectPtr<GMimeParser> mime_parser_over(std::string_view bytes) {
  ensure_mime_library();
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  // The parser holds its own reference to the stream.
  return GObjectPtr<GMimeParser>(g_mime_parser_new_with_stream(stream.get()));
}

}  // namespace vurn::integrations::mail::body

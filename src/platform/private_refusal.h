#pragma once
// Reports of what private storage refused (a link, a hard link or other
// unexpected object, an object of another user, an unsupported name, a parent
// directory that is not owner-only outside the private roots), for the local
// log. A report names the path and the reason, never any content.
// The sink is process-wide: set it once at start-up, before private storage
// is used; until then reports go to standard error.

#include <functional>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform {

// Receives the level, the target and the event text of one log line.
using PrivateRefusalSink =
    std::function<void(std::string_view level, std::string_view target, std::string_view line)>;

void set_private_refusal_sink(PrivateRefusalSink sink);

// Reports `error` for `path` when it is a refusal; other failures are not
// reported. The line is "PRIVATE_STORAGE_REFUSED; reason=... path=\"...\"".
void report_private_refusal(const Error& error, std::string_view path);

// Marks one public operation of private storage, so that a refusal met in
// the operations it calls is reported once, by the outermost.
class PrivateRefusalScope {
 public:
  PrivateRefusalScope();
  ~PrivateRefusalScope();
  PrivateRefusalScope(const PrivateRefusalScope&) = delete;
  PrivateRefusalScope& operator=(const PrivateRefusalScope&) = delete;

  template <class T>
  T report(T result, std::string_view path) const {
    if (!result && outermost()) report_private_refusal(result.error(), path);
    return result;
  }

 private:
  bool outermost() const;
};

}  // namespace vurn::platform

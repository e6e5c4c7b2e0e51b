#pragma once
// Reports of what private storage refused (a link, a hard link or other
// unexpected object, an object of another user, an unsupported name, a parent
// directory that is not owner-only outside the private roots), as warnings
// in the process's log (log.h). A report names the path and the reason,
// never any content.

#include <string_view>

#include "domain/error.h"

namespace vurn::platform {

inline constexpr std::string_view kPrivateFileTarget = "vurn_desktop_lib::platform::private_file";

// What private storage refuses to touch.
enum class PrivateRefusal {
  link_or_unexpected_type,  // a link, a hard link or an object of the wrong type
  other_owner,              // an object of another user
  unsupported_name,
  not_normalized,
  not_absolute,
  shared_parent,  // a parent directory outside the private roots that others may change
};

// The refusal's error: its text, with the refusal's reason word as its code.
Error private_refusal(PrivateRefusal refusal);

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

/*
 * Resolves the path with an error code instead of an exception, and reports the caller's text in
 * place of the system's reason.
 */
#include "platform/files/canonical_path.h"

#include <filesystem>

namespace vurn::platform {

Result<std::string> canonical_path(std::string_view path, std::string_view failure) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) return fail(std::string(failure));
  return resolved.string();
}

}  // namespace vurn::platform

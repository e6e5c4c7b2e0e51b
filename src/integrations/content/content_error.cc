/*
 * Turns a superseded storage error into a deliberate stop and other kinds into plain failures.
 */
#include "integrations/content/content_error.h"

namespace vurn::integrations::content {

std::unexpected<ContentError> content_failure(const Error& error) {
  if (error.is(ErrorKind::superseded)) return content_superseded(error.message());
  return content_failure(error.message());
}

}  // namespace vurn::integrations::content

#include "integrations/content/content_error.h"

#include "storage/stores/content/steps.h"

namespace vurn::integrations::content {

std::unexpected<ContentError> content_failure(const Error& error) {
  if (error.message() == storage::db_content::kStaleContentWorkText) return content_stopped(error.message());
  return content_failure(error.message());
}

}  // namespace vurn::integrations::content

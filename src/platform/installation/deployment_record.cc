/*
 * Turns a binding into pretty-printed JSON and replaces the record with it, after its values,
 * directory and user have been checked; a refusal by these checks leaves the record on disk as it
 * was.
 */
#include "platform/installation/deployment_record.h"

#include <string>

#include "domain/installation/value_forms.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/record_files.h"

namespace vurn::platform::installation {

Result<void> publish_deployment(std::string_view data_dir, const domain::installation::Binding& binding) {
  if (const std::string_view error = domain::installation::binding_value_error(binding); !error.empty()) {
    return fail(std::string(error));
  }
  if (!domain::installation::same_path(binding.data_dir, data_dir) || binding.user_sid != current_user_sid()) {
    return fail("Cannot publish another Windows user's ownership");
  }
  const std::string text = domain::json::pretty_text(domain::json::to_text(binding));
  // The bound is measured on the pretty text, the same bytes that get written, so exactly
  // kBindingBound bytes still pass.
  if (text.size() > kBindingBound) return fail("Windows ownership exceeds the supported metadata bound");
  return replace_record_file(data_dir, kBindingFile, text);
}

}  // namespace vurn::platform::installation

/*
 * Checks the values of a preparation marker and answers with one fixed text whichever rule is
 * broken, or an empty view.
 */
#include "domain/installation/prepared.h"

#include "domain/installation/value_forms.h"

namespace vurn::domain::installation {

std::string_view prepared_value_error(const Prepared& p) {
  const bool phase_ok = p.phase == "preparing" || p.phase == "prepared";
  // A missing id passes unless the phase is "prepared"; a present one must be well formed in
  // either phase.
  const bool database_ok = p.database_id ? is_record_uuid(*p.database_id) : p.phase != "prepared";
  if (p.schema != 1 || !is_record_uuid(p.preparation_id) || !is_absolute_path(p.data_dir) ||
      !is_sid(p.user_sid) || !is_sha256(p.signer_sha256) || !phase_ok || !database_ok) {
    return "Invalid offline production data preparation identity";
  }
  return {};
}

}  // namespace vurn::domain::installation

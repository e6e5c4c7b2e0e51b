#include "domain/installation/binding.h"

#include "domain/installation/value_forms.h"

namespace vurn::domain::installation {
namespace {

bool is_binding_phase(std::string_view phase) {
  return phase == "ready" || phase == "changing" || phase == "removing" || phase == "uninstalled";
}

}  // namespace

std::string_view binding_value_error(const Binding& b) {
  if (b.schema != 1 || !is_binding_phase(b.phase) || !is_record_uuid(b.installation_id) ||
      !is_record_uuid(b.database_id) || !is_absolute_path(b.data_dir) ||
      !is_absolute_path(b.package) || paths_nested(b.data_dir, b.package) || !is_sid(b.user_sid)) {
    return "Invalid Windows installed ownership metadata";
  }
  if (!is_label(b.build_id) || !is_label(b.version) || !is_sha256(b.manifest_sha256) ||
      (!b.catalog_sha256.empty() && !is_sha256(b.catalog_sha256)) ||
      (b.signer_sha256 && !is_sha256(*b.signer_sha256))) {
    return "Invalid Windows package binding identity";
  }
  if (b.development) return {};
  if (!b.signer_sha256 || !b.supervised || !b.workers || b.catalog_sha256.empty() ||
      b.build_id == "development") {
    return "Production Windows ownership requires signed supervised workers";
  }
  return {};
}

}  // namespace vurn::domain::installation

/*
 * Derives the binding a publication leads to and checks the intent by running the binding rules on
 * it before its own.
 */
#include "domain/installation/publication.h"

#include "domain/installation/value_forms.h"

namespace vurn::domain::installation {
namespace {

bool is_publication_phase(std::string_view phase) {
  return phase == "planned" || phase == "copied" || phase == "binding-staged" || phase == "ready";
}

}  // namespace

Binding binding_of(const Publication& p) {
  Binding b;
  // A constant, not p.schema, so the publication's own schema needs the separate test in
  // publication_value_error.
  b.schema = 1;
  b.installation_id = p.operation_id;
  b.phase = "changing";
  b.user_sid = p.user_sid;
  b.data_dir = p.data_dir;
  b.package = p.target;
  b.database_id = p.database_id;
  b.build_id = p.build_id;
  b.version = p.version;
  b.manifest_sha256 = p.manifest_sha256;
  b.catalog_sha256 = p.catalog_sha256;
  b.signer_sha256 = p.signer_sha256;
  b.development = p.development;
  b.supervised = true;
  b.workers = p.workers;
  return b;
}

std::string_view publication_value_error(const Publication& p) {
  if (const std::string_view error = binding_value_error(binding_of(p)); !error.empty()) return error;
  // Nesting counts in both directions and includes equality: source "/a/b" clashes with target
  // "/a", "/a/b" and "/a/b/c". A development publication with workers is refused too.
  if (p.schema != 1 || !is_publication_phase(p.phase) || !is_absolute_path(p.source) ||
      paths_nested(p.source, p.target) || paths_nested(p.source, p.data_dir) ||
      (p.development && p.workers)) {
    return "Invalid immutable Windows publication intent";
  }
  return {};
}

}  // namespace vurn::domain::installation

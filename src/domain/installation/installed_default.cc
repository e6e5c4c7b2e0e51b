#include "domain/installation/installed_default.h"

#include "domain/installation/value_forms.h"
#include "domain/uuid_text.h"

namespace vurn::domain::installation {

bool installed_default_valid(const InstalledDefault& e) {
  return e.schema == 1 && is_uuid_text(e.installation_id) && is_uuid_text(e.database_id) &&
         is_sid(e.user_sid) && is_absolute_path(e.data_dir) && is_absolute_path(e.package) &&
         !paths_nested(e.data_dir, e.package) && is_sha256(e.manifest_sha256) && is_sha256(e.signer_sha256);
}

bool same_installed_default(const InstalledDefault& a, const InstalledDefault& b) {
  return a.schema == b.schema && a.user_sid == b.user_sid && a.installation_id == b.installation_id &&
         a.database_id == b.database_id && a.manifest_sha256 == b.manifest_sha256 &&
         a.signer_sha256 == b.signer_sha256 && same_path(a.data_dir, b.data_dir) && same_path(a.package, b.package);
}

}  // namespace vurn::domain::installation

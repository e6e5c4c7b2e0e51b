#include "service/execution_ownership.h"

#include <optional>

#include "platform/installation/development_ownership.h"
#include "platform/installation/ownership.h"
#include "platform/private_path.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/recovery/dataset_state.h"

namespace vurn::service {
namespace {

namespace installation = platform::installation;

Result<void> check_receipt(std::string_view data_dir, const domain::installation::Binding& binding) {
  auto receipt = storage::read_installation_receipt(std::string(data_dir));
  if (!receipt) return std::unexpected(receipt.error());
  if (!*receipt) return fail("Windows prepared-data receipt required");
  const auto& r = **receipt;
  if (r.schema != 1 || r.contract != 1 || r.phase != "ready" || r.database_id != binding.database_id) {
    return fail("Windows prepared data differs from installed ownership");
  }
  return {};
}

}  // namespace

Result<domain::installation::Binding> check_installation_state(std::string_view data_dir) {
  auto publication = installation::read_owned_publication(data_dir);
  if (!publication) return std::unexpected(publication.error());
  if (*publication && (*publication)->phase != "ready") {
    return fail("Installation publication is pending; reconcile before client/host activation");
  }
  auto binding = installation::read_installation_binding(data_dir);
  if (!binding) return std::unexpected(binding.error());
  if (!*binding) return fail("Windows installation is not bound");
  if ((*binding)->phase != "ready") return fail("Windows installation recovery required; executor remains stopped");
  if (auto ok = check_receipt(data_dir, **binding); !ok) return std::unexpected(ok.error());
  return fail(std::string(kPackageVerificationNotAvailable));
}

Result<void> check_no_binding(std::string_view data_dir) {
  auto binding = installation::read_installation_binding(data_dir);
  if (!binding) return std::unexpected(binding.error());
  if (!*binding) return {};
  if ((*binding)->phase != "ready") {
    return fail(storage::recovery::kInactiveOwnerText);
  }
  auto state = check_installation_state(data_dir);
  if (!state) return std::unexpected(state.error());
  return fail(std::string(kPackageVerificationNotAvailable));
}

Result<std::string> check_execution_ownership(std::string_view data_dir) {
  if (auto ok = platform::validate_private_path(data_dir); !ok) return std::unexpected(ok.error());
  if (auto ok = installation::check_pending_publication(data_dir); !ok) return std::unexpected(ok.error());
  if (auto ok = check_no_binding(data_dir); !ok) return std::unexpected(ok.error());
  return storage::recovery::check_dataset_state(data_dir);
}

Result<void> develop_ownership_in(std::string_view data_dir) {
  auto dir = check_execution_ownership(data_dir);
  if (!dir) return std::unexpected(dir.error());
  auto owned = installation::check_dataset_marker(*dir);
  if (!owned) return std::unexpected(owned.error());
  if (*owned) return {};
  return installation::create_development_ownership(*dir);
}

}  // namespace vurn::service

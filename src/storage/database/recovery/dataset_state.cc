/*
 * Resolves a data directory to its production path, asking the preparation marker first and the
 * installation binding second, so a directory with a marker never gets as far as the binding.
 */
#include "storage/database/recovery/dataset_state.h"

#include "platform/files/canonical_path.h"
#include "platform/installation/ownership.h"
#include "storage/database/recovery_path.h"

namespace vurn::storage::recovery {

namespace installation = platform::installation;

Result<std::optional<std::string>> production_path(std::string_view data_dir) {
  auto prepared = installation::read_preparation_marker(data_dir);
  if (!prepared) return std::unexpected(prepared.error());
  if (*prepared) {
    if (auto ok = check_recovery_path(std::string(data_dir), true); !ok) return std::unexpected(ok.error());
    auto canonical = platform::canonical_path(data_dir, kPreparedPathUnavailableText);
    if (!canonical) return std::unexpected(canonical.error());
    return std::optional<std::string>(std::move(*canonical));
  }
  auto binding = installation::read_installation_binding(data_dir);
  if (!binding) return std::unexpected(binding.error());
  // An absent binding and a development one both succeed with an empty optional; an error means
  // that a check or read failed.
  if (!*binding || (*binding)->development) return std::optional<std::string>();
  return std::optional<std::string>((*binding)->data_dir);
}

}  // namespace vurn::storage::recovery

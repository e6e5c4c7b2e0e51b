#include "storage/database/installation_receipt.h"

#include "platform/private_file.h"

namespace vurn::storage {

Result<std::optional<domain::model::Receipt>> read_installation_receipt(
    const std::filesystem::path& data_dir) {
  using domain::model::Receipt;
  auto bytes = platform::read_private_file_in((data_dir / kInstallationReceiptName).native(),
                                              kInstallationReceiptBound);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<Receipt>();
  auto receipt = domain::json::from_text<Receipt>(**bytes);
  if (!receipt) return fail(kInvalidReceiptText);
  return std::optional<Receipt>(std::move(*receipt));
}

}  // namespace vurn::storage

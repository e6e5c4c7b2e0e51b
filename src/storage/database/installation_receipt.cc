#include "storage/database/installation_receipt.h"

#include "platform/installation/record_files.h"

namespace vurn::storage {

Result<std::optional<domain::model::Receipt>> read_installation_receipt(
    const std::filesystem::path& data_dir) {
  return platform::installation::read_receipt(data_dir.native());
}

}  // namespace vurn::storage

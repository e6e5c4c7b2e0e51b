/*
 * Reads and replaces a data directory's installation receipt through the platform's record-file
 * functions, turning the receipt into indented JSON text before it is written.
 */
#include "storage/database/installation_receipt.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/installation/record_files.h"

namespace vurn::storage {

Result<std::optional<domain::model::Receipt>> read_installation_receipt(
    const std::filesystem::path& data_dir) {
  return platform::installation::read_receipt(data_dir.native());
}

Result<void> write_installation_receipt(const std::filesystem::path& data_dir, const domain::model::Receipt& receipt) {
  const std::string text = domain::json::pretty_text(domain::json::to_text(receipt));
  // Measured on the indented text, the bytes to be stored: 16384 pass, 16385 fail before the
  // existing file is touched.
  if (text.size() > kInstallationReceiptBound) return fail(kCannotEncodeReceiptText);
  return platform::installation::replace_record_file(data_dir.native(), kInstallationReceiptName, text);
}

}  // namespace vurn::storage

#pragma once
// The installation records in the folder "control" of a data directory:
// reading each within its size bound and parsing it by its table (the value
// rules are the callers'), writing the two that the service writes, and the
// path rules of a launch record. Blocking; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/installation/development.h"
#include "domain/installation/launch_record.h"
#include "domain/installation/prepared.h"
#include "domain/installation/publication.h"
#include "domain/model/installation_receipt.h"

namespace vurn::platform::installation {

namespace model = vurn::domain::installation;

inline constexpr std::string_view kBindingFile = "control/windows-deployment.json";
inline constexpr std::string_view kPublicationFile = "control/windows-publication.json";
inline constexpr std::string_view kPreparedFile = "control/windows-preparation.json";
inline constexpr std::string_view kDevelopmentFile = "control/windows-development.json";
inline constexpr std::string_view kLaunchSpecFile = "control/launch.json";
inline constexpr std::string_view kReceiptFile = "control/installation.json";

inline constexpr std::size_t kBindingBound = 32768;
inline constexpr std::size_t kPublicationBound = 262144;
inline constexpr std::size_t kPreparedBound = 32768;
inline constexpr std::size_t kDevelopmentBound = 8192;
inline constexpr std::size_t kLaunchSpecBound = 65536;
inline constexpr std::size_t kReceiptBound = 16384;
inline constexpr std::string_view kInvalidReceipt = "Invalid installation receipt";

// The path of `file` (relative) in the data directory.
std::string file_in(std::string_view data_dir, std::string_view file);

// Absent when the file does not exist. `invalid_text` replaces any parse
// failure of the development marker, whose readers name it differently.
Result<std::optional<model::Binding>> read_binding(std::string_view data_dir);
Result<std::optional<model::Publication>> read_publication(std::string_view data_dir);
Result<std::optional<model::Prepared>> read_prepared(std::string_view data_dir);
Result<std::optional<model::Development>> read_development(std::string_view data_dir,
                                                           std::string_view invalid_text);
Result<std::optional<model::LaunchSpec>> read_launch_spec(std::string_view data_dir);
// The installation receipt, written when the data was prepared.
Result<std::optional<domain::model::Receipt>> read_receipt(std::string_view data_dir);

// The file text and the record read from it, for rewrites that must not
// replace a file changed meanwhile.
struct DevelopmentFile {
  std::string text;
  model::Development record;
};
Result<std::optional<DevelopmentFile>> read_development_file(std::string_view data_dir,
                                                             std::string_view invalid_text);

// The compact form: one line, keys in table order.
std::string development_text(const model::Development& record);
// Writes the marker in place of `expected` (absent: only when there is none).
Result<void> write_development(std::string_view data_dir, const model::Development& record,
                               const std::optional<std::string>& expected);

// The desktop program's name in an installed package.
inline constexpr std::string_view kPackageClientName = "vurn-desktop";

// The path rules of a launch record.
Result<void> validate_launch_paths(const model::LaunchSpec& spec);
// The file text; fails for a path that is not UTF-8.
Result<std::string> encode_launch_spec(const model::LaunchSpec& spec);
// Replaces the record `file` of the data directory with `text`, unless the
// file changes while it is being replaced.
Result<void> replace_record_file(std::string_view data_dir, std::string_view file, std::string_view text);

// Replaces "control/launch.json" with `text`, unless the file changes while
// it is being replaced.
Result<void> replace_launch_spec(std::string_view data_dir, std::string_view text);

}  // namespace vurn::platform::installation

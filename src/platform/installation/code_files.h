#pragma once
// Removing a retired package's code files and reading or removing small
// shell metadata files, each only while it is still exactly what the caller
// verified or captured: the parent folders are held open, the file is
// opened without following links and locked exclusively, and the decision
// is made on that open file. Blocking; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/installation/shell_metadata.h"

namespace vurn::platform::installation {

inline constexpr std::uint64_t kCodeFileBound = 536870912;

struct CodeRemovalProof {
  std::string sha256;
  std::uint64_t bytes = 0;
};

// An absent file is success.
Result<void> remove_code_file(std::string_view path, const CodeRemovalProof& proof);

// The bytes (at most min(bound, 64 KiB)); absent when the file or its
// folder does not exist.
Result<std::optional<std::string>> read_shell_metadata(std::string_view path, std::size_t bound);

// Removes the file only while it holds `expected`; an absent folder or file
// is success.
Result<void> remove_shell_metadata(std::string_view path, std::string_view expected);

}  // namespace vurn::platform::installation

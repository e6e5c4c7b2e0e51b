#pragma once
// The owner credential: the secret in "control/owner.dpapi" by which a client
// proves that it acts for the user who owns the data directory. The service
// creates it once and loads it at every start; clients read the same file.
// The text is never logged or shown. All calls block.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/protection/data_protection.h"

namespace vurn::control {

inline constexpr std::string_view kOwnerCredentialFile = "control/owner.dpapi";
inline constexpr std::string_view kOwnerCredentialHeader = "VURN_CONTROL_V1\n";
inline constexpr std::size_t kOwnerCredentialBound = 256;

// The text in the data directory's credential file, or absent when there is none.
Result<std::optional<std::string>> read_owner_credential(std::string_view data_dir,
                                                         const platform::DataProtection& protection);

// The existing text, or a new one ("vurn_" and two random UUIDs in simple
// form) written as a new private file. A file that cannot be read stops here;
// nothing is ever overwritten.
Result<std::string> load_or_create_owner_credential(std::string_view data_dir,
                                                    const platform::DataProtection& protection);

// 32 to 256 bytes without C0 or C1 control characters: what may be sent.
bool is_sendable_credential(std::string_view token);

}  // namespace vurn::control

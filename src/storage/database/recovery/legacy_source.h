#pragma once
// The legacy source of a migrated dataset, as every program that opens the
// dataset checks it: the legacy folder still holds the database files the
// migration saw, the legacy executable is still the file it fenced, and no
// executor uses the legacy folder. The hold keeps the executable open and
// the legacy folder's "instance.lock" taken until it is dropped. Blocking;
// any thread.

#include <optional>
#include <string_view>

#include "domain/error.h"
#include "domain/model/installation_receipt.h"
#include "platform/files/executor_lock.h"
#include "platform/installation/legacy_executable.h"

namespace vurn::storage::recovery {

inline constexpr const char* kInvalidLegacyBindingText = "Invalid Windows legacy source binding";
inline constexpr const char* kLegacyExecutableIdentityMissingText = "Legacy executable identity missing";
inline constexpr const char* kLegacyExecutableDigestMissingText = "Legacy executable digest missing";
inline constexpr const char* kLegacyDataOwnedText = "Legacy data is owned by another executor";
inline constexpr const char* kLegacyDataChangedText =
    "Legacy data changed after migration; explicit reconciliation required";

struct LegacySourceHold {
  platform::installation::LegacyExecutableFence executable;
  platform::ExecutorLock lock;
};

// True when the two absolute paths are the same or one lies inside the
// other, whole names compared ("/a/b" is inside "/a", "/a/bc" is not).
bool paths_overlap(std::string_view a, std::string_view b);

// None for a receipt without `legacy_data_dir`.
[[nodiscard]] Result<std::optional<LegacySourceHold>> check_legacy_source(std::string_view data_dir,
                                                                          const domain::model::Receipt& receipt);

}  // namespace vurn::storage::recovery

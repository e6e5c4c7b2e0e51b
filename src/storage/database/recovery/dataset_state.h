#pragma once
// Who a data directory belongs to, as the offline commands and the service's
// start-up see it before they touch its data: an offline production
// preparation, an installed owner, or a development dataset of this user.
// Blocking; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/installation_receipt.h"
#include "platform/installation/execution_ownership.h"
#include "storage/database/recovery/legacy_source.h"

namespace vurn::storage::recovery {

inline constexpr const char* kInactiveOwnerText = platform::installation::kInactiveOwnerText;
inline constexpr const char* kPreparationOfflineText = platform::installation::kPreparationOfflineText;
inline constexpr const char* kPreparedPathUnavailableText = "Prepared path unavailable";

// The canonical production data path of a directory under offline
// preparation, else the data directory of its installed (not development)
// binding; none for a development dataset or one without binding.
[[nodiscard]] Result<std::optional<std::string>> production_path(std::string_view data_dir);

// The refusals of a directory that no ready binding governs.
using platform::installation::check_dataset_state;

}  // namespace vurn::storage::recovery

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

namespace vurn::storage::recovery {

inline constexpr const char* kInactiveOwnerText = platform::installation::kInactiveOwnerText;
inline constexpr const char* kPreparationOfflineText = platform::installation::kPreparationOfflineText;
inline constexpr const char* kPreparedPathUnavailableText = "Prepared path unavailable";

// The canonical production data path of a directory under offline
// preparation, else the data directory of its installed (not development)
// binding; none for a development dataset or one without binding.
Result<std::optional<std::string>> production_path(std::string_view data_dir);

// The refusals of a directory that no ready binding governs.
using platform::installation::check_dataset_state;

inline constexpr const char* kLegacySourceCheckNotAvailableText =
    "Legacy source check of a migrated dataset is not available in this build";

// The legacy sources of a migrated dataset must still be fenced and
// unchanged. A receipt without legacy members needs no check; the check of
// one with them comes with the migration, so such a receipt is refused here.
Result<void> check_legacy_source(const domain::model::Receipt& receipt);

}  // namespace vurn::storage::recovery

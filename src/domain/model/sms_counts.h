#pragma once
// SmsCounts: the SMS watcher's counters of what became of the messages it
// read, kept as JSON text in `meta` under a key beginning "sms-counts:". A
// source without stored counts starts from the default value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/json/record.h"
#include "domain/model/sms_claim_state.h"

namespace vurn::domain::model {

struct SmsCounts {
  std::uint64_t excluded = 0;
  std::uint64_t classified = 0;  // outcomes "code", "notice", "ignored"
  std::uint64_t unsupported = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> last_failure;  // detail of the latest failed classification
  std::uint64_t skipped = 0;  // passed over while reading, or "ignored" / "private_or_other"

  friend bool operator==(const SmsCounts&, const SmsCounts&) = default;
};

// The counts of one read pass of the watcher.
void add_read_counts(SmsCounts& counts, std::uint64_t skipped, std::uint64_t unsupported);

// One message's final claim state, added to the counters its traits name.
// A failed classification sets `last_failure` to `detail` (unset without one).
void add_claim_outcome(SmsCounts& counts, SmsClaimState state,
                       std::optional<std::string> detail = std::nullopt);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::SmsCounts> : RecordDefaults {
  using T = vurn::domain::model::SmsCounts;
  static constexpr std::string_view name = "SmsCounts";
  static constexpr auto fields = std::tuple{
      field("excluded", &T::excluded),
      field("classified", &T::classified),
      field("unsupported", &T::unsupported),
      field("failed", &T::failed),
      field("last_failure", &T::last_failure, Presence::kDefaulted),
      field("skipped", &T::skipped),
  };
};

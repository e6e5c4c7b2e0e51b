/*
 * Adds one read pass or one message's outcome to counters the caller owns; nothing is saved here.
 */
#include "domain/model/sms_counts.h"

namespace vurn::domain::model {

void add_read_counts(SmsCounts& counts, std::uint64_t skipped, std::uint64_t unsupported) {
  counts.skipped += skipped;
  counts.unsupported += unsupported;
}

void add_claim_outcome(SmsCounts& counts, SmsClaimState state, std::optional<std::string> detail) {
  const SmsClaimStateTraits& traits = traits_of(state);
  if (traits.excluded) ++counts.excluded;
  if (traits.classified) ++counts.classified;
  if (traits.skipped) ++counts.skipped;
  if (traits.failed) {
    ++counts.failed;
    // A failure without detail clears the text, so it never describes an older failure.
    counts.last_failure = std::move(detail);
  }
}

}  // namespace vurn::domain::model

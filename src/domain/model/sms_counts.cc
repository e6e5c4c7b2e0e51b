#include "domain/model/sms_counts.h"

namespace vurn::domain::model {

void add_read_counts(SmsCounts& counts, std::uint64_t skipped, std::uint64_t unsupported) {
  counts.skipped += skipped;
  counts.unsupported += unsupported;
}

void add_claim_outcome(SmsCounts& counts, std::string_view state, std::optional<std::string> detail) {
  if (state == "excluded") ++counts.excluded;
  if (state == "code" || state == "notice" || state == "ignored") ++counts.classified;
  if (state == "ignored" || state == "private_or_other") ++counts.skipped;
  if (state == "classification_failed") {
    ++counts.failed;
    counts.last_failure = std::move(detail);
  }
}

}  // namespace vurn::domain::model

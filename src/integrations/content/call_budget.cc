/*
 * Tests and raises the call count under one lock, so concurrent steps cannot both take the last
 * call; a refused charge leaves the count unchanged.
 */
#include "integrations/content/call_budget.h"

namespace vurn::integrations::content {

Result<domain::model::SummaryServiceConfig> ContentCallBudget::charge(std::string_view exhausted_text) {
  std::lock_guard lock(mutex_);
  if (calls_ >= kContentCallLimit) return fail(std::string(exhausted_text));
  ++calls_;
  return service_;
}

std::uint64_t ContentCallBudget::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace vurn::integrations::content

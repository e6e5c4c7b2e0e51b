#pragma once
// ContentCallBudget: the count of model calls of one content run, shared by
// every step of the run (two of which may run at once), with the service
// the calls go to. Thread-safe; the lock is held only to test and raise the
// count and to copy the service out, never across a wait.

#include "domain/error.h"
#include "domain/model/summary_service.h"

#include <cstdint>
#include <mutex>
#include <string_view>

namespace vurn::integrations::content {

inline constexpr std::uint64_t kContentCallLimit = 96;

class ContentCallBudget {
 public:
  explicit ContentCallBudget(domain::model::SummaryServiceConfig service) : service_(std::move(service)) {}

  // Takes one call and returns the service to send it to; fails with
  // `exhausted_text` once kContentCallLimit calls were made.
  Result<domain::model::SummaryServiceConfig> charge(std::string_view exhausted_text);
  std::uint64_t calls() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t calls_ = 0;
  domain::model::SummaryServiceConfig service_;
};

}  // namespace vurn::integrations::content

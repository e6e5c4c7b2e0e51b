#pragma once
// The classification step at the start of every summary attempt: mail whose
// live classification was left open is classified before it may be
// summarised. Events of other kinds pass through untouched.

#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/core/app_core.h"
#include "domain/model/event_record.h"
#include "integrations/http/provider_error.h"

namespace vurn::app::scheduler {

enum class Classification { kContinue, kFiltered };

using ClassificationResult = std::expected<Classification, integrations::ProviderError>;

struct ClassificationInput {
  std::string job_id;
  std::string attempt_id;
  std::string fingerprint;
  const std::vector<domain::model::EventRecord>* events = nullptr;
};

// kContinue without touching the database when no event is a mail.
boost::asio::awaitable<ClassificationResult> classify_pending_mail(core::AppCore& core, ClassificationInput input);

}  // namespace vurn::app::scheduler

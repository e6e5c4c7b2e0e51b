#pragma once
// MailServices: the core's services that reading a stored mail again, a
// mail review and a mail summary's recovery use, handed to them in place of
// the whole core. It holds references only: the core that made it must
// outlive every copy (callers hold a shared reference to the core).
//
//   auto mail = co_await read_original_mail(mail_services(*core), caller, job_id, event_id);

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/core/core_locks.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/summary_check.h"
#include "storage/database/database.h"

namespace vurn::storage {
class Environment;
}
namespace vurn::app::core {
class AppCore;
class SettingsService;
}  // namespace vurn::app::core

namespace vurn::app::mail {

struct MailServices {
  const storage::Database& db;
  core::SettingsService& settings;
  core::DeliveryService& delivery;  // also the history guard's state
  core::CorePermits& permits;
  const std::shared_ptr<storage::Environment>& environment_config;

  // The core's clock, shared with its database.
  const runtime::Clock& clock() const { return *db.clock(); }
  const std::shared_ptr<storage::Environment>& environment() const { return environment_config; }
  void notify_changed() const { delivery.notify_changed(); }
  boost::asio::awaitable<core::SummaryCheck> check_summary_service_unchanged(
      std::optional<std::string> expected) const {
    return core::check_summary_service_unchanged(settings, db, std::move(expected));
  }
};

// The mail services of `core` (made beside the core, in app_core.cc).
MailServices mail_services(core::AppCore& core);

}  // namespace vurn::app::mail

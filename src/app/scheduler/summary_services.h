#pragma once
// SummaryServices: the core's services that the summary scheduler, its
// attempts, the classification step and the translation worker use, in
// place of the whole core. Each pointer shares the core's ownership (an
// aliasing pointer), so a worker or an attempt holding a copy keeps the
// core alive.
//
//   core->tasks->spawn(run_summary_scheduler(summary_services(core)));
//
// Rules: the services keep their own locks and the core's order (the
// operation lock before the settings lock, the settings lock released
// before the delivery mutex is taken).

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/core/core_locks.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/providers/provider_config.h"
#include "app/core/settings_service.h"
#include "app/core/summary_check.h"
#include "app/tasks/task_registry.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "storage/database/database.h"
#include "storage/database/read_memo.h"

namespace vurn::app::core {
class AppCore;
}

namespace vurn::app::scheduler {

struct SummaryServices {
  storage::Database db;  // its clock is the core's
  std::shared_ptr<core::SettingsService> settings;
  std::shared_ptr<core::DeliveryService> delivery;
  std::shared_ptr<core::CorePermits> permits;
  std::shared_ptr<runtime::AsyncMutex> operation_lock;  // await_core_lock's
  std::shared_ptr<tasks::TaskRegistry> tasks;           // the attempts run here
  // The database file as the commits of every connection leave it (the
  // scheduler's quiet wait looks at it for writers other than `db`).
  std::shared_ptr<const storage::ReadMemo> file_state;

  const runtime::Clock& clock() const { return *db.clock(); }
  void notify_changed() const { delivery->notify_changed(); }
  boost::asio::awaitable<core::SummaryCheck> check_summary_service_unchanged(
      std::optional<std::string> expected) const {
    return core::check_summary_service_unchanged(*settings, db, std::move(expected));
  }
  // The summary service fingerprint, under the operation lock.
  boost::asio::awaitable<std::string> summary_service() const {
    return core::summary_service(core::ProviderServices{*operation_lock, *settings, db});
  }
};

// The summary services of `core` (made beside the router's core services).
SummaryServices summary_services(const std::shared_ptr<core::AppCore>& core);

}  // namespace vurn::app::scheduler

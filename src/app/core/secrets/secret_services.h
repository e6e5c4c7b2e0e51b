#pragma once
// SecretServices: the core's services that saving a credential and reading
// the credential states use (the operation lock, the settings, the delivery
// state, the refresh wake-ups and the database with its configuration
// store), handed in place of the whole core. It holds references only: the
// core must outlive every copy (callers hold a shared reference to it).
//
//   auto state = co_await save_secret(*core, caller, "summary", key, origin, revision);

#include "app/core/delivery/delivery_service.h"
#include "app/core/refresh_service.h"
#include "app/core/settings_service.h"
#include "runtime/async_mutex.h"
#include "storage/database/database.h"

namespace vurn::app::core {

class AppCore;

struct SecretServices {
  // The core's own services; implicit, so that the core converts where the
  // services are asked for (made beside the core, in app_core.cc).
  SecretServices(AppCore& core);  // NOLINT: implicit
  SecretServices(runtime::AsyncMutex& operation_lock, SettingsService& settings, DeliveryService& delivery,
                 RefreshService& refresh, const storage::Database& db)
      : operation_lock(operation_lock), settings(settings), delivery(delivery), refresh(refresh), db(db) {}

  runtime::AsyncMutex& operation_lock;  // await_core_lock
  SettingsService& settings;
  DeliveryService& delivery;  // also the history guard's state
  RefreshService& refresh;
  const storage::Database& db;

  // The core's clock, shared with its database.
  const runtime::Clock& clock() const { return *db.clock(); }
  void notify_changed() const { delivery.notify_changed(); }
};

}  // namespace vurn::app::core

#pragma once
// DeliveryServices: the core's services that the delivery worker, the start
// of a job's speech and the speech prefetch use, in place of the whole core:
// the player's (the delivery state, the delivery player, the settings in
// force, the database and the stopping flag), the operation lock of the
// speech look-ups, the task registry the prefetches run in and the
// service's own mute change.
//
//   core->tasks->spawn(run_delivery(delivery_services(core)));
//
// Rules: `operation_lock` shares the core's ownership (an aliasing pointer),
// so every copy keeps the referenced services alive; `set_mute_state` holds
// the core itself, as the settings change reaches every part of the running
// service. The services keep their own locks and the core's order (the
// operation lock before the settings lock, the settings lock released
// before the delivery mutex is taken).

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/core/providers/provider_config.h"
#include "app/playback/player_context.h"
#include "app/tasks/task_registry.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"
#include "runtime/async_mutex.h"

namespace vurn::app::core {
class AppCore;
}

namespace vurn::app::scheduler {

// The service's own mute change (set_mute_state): the settings in force after it.
using MuteChange = std::function<boost::asio::awaitable<Result<domain::model::Settings>>(domain::json::Value patch)>;

struct DeliveryServices : playback::PlayerContext {
  std::shared_ptr<runtime::AsyncMutex> operation_lock;  // await_core_lock's
  std::shared_ptr<tasks::TaskRegistry> tasks;
  MuteChange set_mute_state;

  // The speech look-ups' services, under the operation lock.
  core::ProviderServices providers() const { return {*operation_lock, settings, db}; }
};

// The delivery services of `core` (made beside the router's core services).
DeliveryServices delivery_services(const std::shared_ptr<core::AppCore>& core);

}  // namespace vurn::app::scheduler

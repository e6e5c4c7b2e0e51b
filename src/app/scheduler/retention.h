#pragma once
// The retention worker: at once and then every period it copies the
// retention setting and, unless it is 0, purges the history older than that
// many days. A failed purge is tried again at the next pass; failures other
// than a stopped database leave one warn line with their category.
//
//   core->tasks->spawn(run_retention({{core, &core->settings}, core->db}, {}));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/core/settings_service.h"
#include "domain/error.h"
#include "storage/database/database.h"

namespace vurn::app::scheduler {

inline constexpr std::string_view kRetentionTarget = "vurn_desktop_lib::app::scheduler::retention";

using RetentionPurge =
    std::function<boost::asio::awaitable<Result<void>>(storage::Database, std::int64_t cutoff_ms, std::int64_t now_ms)>;

struct RetentionTiming {
  std::chrono::steady_clock::duration period = std::chrono::seconds(3600);
  // Milliseconds since the Unix epoch; null: the system clock.
  std::function<std::int64_t()> now_ms;
  // Null: the history purge of the store.
  RetentionPurge purge;
};

// The core's services the worker reads: the settings in force and the
// database, whose clock is the core's. `settings` shares the core's
// ownership (an aliasing pointer), so the worker keeps the core alive.
struct RetentionServices {
  std::shared_ptr<core::SettingsService> settings;
  storage::Database db;
};

// now − days × one day, in signed 64-bit milliseconds.
std::int64_t retention_cutoff(std::int64_t now_ms, std::uint32_t days);

// One pass: the purge's failure, or success when none was due.
boost::asio::awaitable<Result<void>> retention_step(RetentionServices services, const RetentionTiming& timing);

// The worker body; ends when the core's task registry aborts it.
boost::asio::awaitable<void> run_retention(RetentionServices services, RetentionTiming timing);

}  // namespace vurn::app::scheduler

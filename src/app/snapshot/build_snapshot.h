#pragma once
// The user-interface state snapshot: one JSON object (every object in it
// with its members in byte order) with the settings and credential state,
// sources, jobs, events, automations, live delivery state, diagnostics,
// onboarding, usage, configuration and the history lock, masked while the
// history is locked for the asking connection.
//
//   auto full = co_await build_snapshot(snapshot_services(core), true, &context);    // get_snapshot
//   auto paged = co_await build_snapshot(snapshot_services(core), false, &context);  // workspace.get
//
// Full lists: every visible job and the 100 newest automation runs. Paged:
// the list rows of the sample job and of the playing job, the events of
// those jobs only, the newest run, "query_contract" and "counts". The build
// writes nothing; it answers the whole object or one failure text. It asks
// the database twice: the settings revision under the locks, then one job
// for every other read (reads.h), and the counters' further steps when
// their first does not end the count. Lock
// order: the operation lock and the settings read lock (released before
// anything else is awaited), then the delivery mutex twice (a copy, and
// from the history lock to the end).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "control/request_handler.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "storage/database/database.h"

namespace vurn::runtime {
class AsyncMutex;
}
namespace vurn::storage {
class Environment;
}
namespace vurn::app::core {
class AppCore;
class DeliveryService;
class HostHooks;
class RefreshService;
class SettingsService;
}  // namespace vurn::app::core

namespace vurn::app::snapshot {

inline constexpr const char* kCannotEncodeJobsText = "Cannot encode jobs";
inline constexpr const char* kCannotEncodeRowsText = "Cannot encode state rows";
inline constexpr const char* kCannotEncodeEventsText = "Cannot encode events";
inline constexpr const char* kCannotEncodeUsageText = "Cannot encode usage stats";
inline constexpr const char* kCannotEncodeCountsText = "Cannot encode counts";
inline constexpr std::int64_t kAgentReturnWindowMs = 3'600'000;

// The wall clock in Unix milliseconds; empty: the core's clock.
using SnapshotClock = std::function<std::int64_t()>;

// The core's services the snapshot reads. It holds references only: the
// core that made it must outlive the build.
struct SnapshotServices {
  runtime::AsyncMutex& operation_lock;  // taken first, as await_core_lock does
  core::SettingsService& settings;
  core::DeliveryService& delivery;
  // Woken with the clients when reading the credentials finds a changed
  // mail binding.
  core::RefreshService& refresh;
  storage::Database db;  // urgent: the user waits on the snapshot
  const std::shared_ptr<storage::Environment>& environment;
  const std::filesystem::path& logs_dir;
  const std::optional<std::filesystem::path>& env_path;
  core::HostHooks* host;  // may be null

  // The core's clock, shared with its database.
  const runtime::Clock& clock() const { return *db.clock(); }
};

// The snapshot services of `core` (made beside the core, in the router's
// core services).
SnapshotServices snapshot_services(core::AppCore& core);

// `caller` is the asking connection (none: work no control request started).
boost::asio::awaitable<Result<domain::json::Value>> build_snapshot(SnapshotServices services, bool full_lists,
                                                                   const control::RequestContext* caller,
                                                                   SnapshotClock clock = {});

// Runs build_snapshot to completion with the core kept alive, and hands on
// its result.
boost::asio::awaitable<Result<domain::json::Value>> snapshot_future(std::shared_ptr<core::AppCore> core,
                                                                    bool full_lists,
                                                                    const control::RequestContext* caller);

}  // namespace vurn::app::snapshot

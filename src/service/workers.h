#pragma once
// What the service starts once its core is open: the session observer, the
// background workers in their fixed order followed by the local HTTP API
// listener, and the desktop program. Workers run as tasks of the core, so
// that its stop aborts them and the main task can wait for them.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "domain/installation/launch_record.h"
#include "platform/system_state.h"

namespace vurn::app::core {
class AppCore;
}

namespace vurn::service {

using Worker = boost::asio::awaitable<void> (*)(std::shared_ptr<app::core::AppCore> core);

struct WorkerPlace {
  std::string_view name;
  Worker run = nullptr;  // null while the worker is not in this build
};

// The ten workers in their order, then the local HTTP API listener.
std::array<WorkerPlace, 11> worker_places();

// Starts the workers that exist, each with its own reference to the core;
// the names of those started, in order.
std::vector<std::string_view> start_workers(const std::shared_ptr<app::core::AppCore>& core);

// With the system voice chosen, starts its engine in the background, so
// that the first text after a start does not wait for it.
void prepare_system_voice(const std::shared_ptr<app::core::AppCore>& core);

// Ends the first count of the job counters in the background, from
// kJobCountsSettleDelay after the start, so that no reader waits for a walk
// of the whole history; readers that got the provisional counters
// meanwhile are told of the change.
void settle_job_counts(const std::shared_ptr<app::core::AppCore>& core);
inline constexpr std::chrono::seconds kJobCountsSettleDelay{5};

// The native session observer, with the core as the target of its
// suspend and resume callbacks (once per process, by a weak reference); a
// system shutdown it reports ends the session.
void start_session_observer(const std::shared_ptr<app::core::AppCore>& core);

// How long the start-up launch waits for the session state to be known, and
// how often it looks.
inline constexpr std::chrono::seconds kSessionKnownWait{10};
inline constexpr std::chrono::milliseconds kSessionKnownPoll{20};

// Launches the desktop program once, off the runtime's threads, once the
// session state is known (or kSessionKnownWait has passed); a failure is
// logged without its text and not retried. Nobody waits for it.
void launch_gui(const boost::asio::any_io_executor& executor, domain::installation::LaunchSpec launch,
                std::shared_ptr<const platform::SystemState> system_state);

}  // namespace vurn::service

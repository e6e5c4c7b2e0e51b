#pragma once
// The status icon's text and its upkeep: a task on the runtime composes
// what the icon shows from the core's state, once a second or on a change,
// and hands it to the main thread when it differs from what it last handed.
// Its first step hands the shell set-up (icon and global shortcuts) to the
// main thread. Once the set-up found no icon to show the line in (no status
// notifier watcher on the session bus), a cycle runs only on a change.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_state.h"
#include "platform/tray/tray.h"
#include "service/service_context.h"

namespace vurn::app::core {
class AppCore;
}

namespace vurn::service {

// What one cycle read, for the status line.
struct TrayFacts {
  std::string language;
  bool temporarily_muted = false;
  bool muted = false;
  bool idle = true;
  bool paused = false;
  std::optional<std::string> held;  // the delivery gate's reason
  std::uint64_t pending = 0;
  std::uint64_t review = 0;
  bool history_unlocked = false;
};

// The job counts are read again when the core told of a change, a row of the
// database changed since they were read or a counted job expired, and at
// least every kTrayRecountAtMost (a row another connection wrote).
inline constexpr std::chrono::seconds kTrayRecountAtMost{5};

// The update last handed to the main thread: a new one goes when it differs,
// and the same one again after kTrayRecountAtMost while the icon was not up
// when it went (an icon that came up late).
struct TrayShown {
  platform::TrayStatus status;
  std::chrono::steady_clock::time_point show_again_by;
  // The icon was up when the update went: it showed it, and it needs no
  // second copy.
  bool icon_was_up = false;

  bool due(const platform::TrayStatus& update, std::chrono::steady_clock::time_point now) const;
};

// The status line and the review count shown (0 while hidden).
std::pair<std::string, std::uint64_t> tray_status_line(const TrayFacts& facts);

// One cycle's update from the settings, the delivery state (its mutex held)
// and the job counts. `active`: an item is spoken or shown as a caption, or
// held by the pause.
platform::TrayStatus tray_update(const domain::model::Settings& settings, const app::core::DeliveryState& delivery,
                                 std::uint64_t pending, std::uint64_t review, std::int64_t now_ms,
                                 std::chrono::steady_clock::time_point now);

// Where the task's updates go; the service hands them to the main thread,
// tests keep them.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Hands the shell set-up (icon and shortcuts) to the main thread.
  virtual void set_up(const std::string& language, const domain::model::ShortcutSettings& shortcuts) = 0;
  // Whether the icon is up.
  virtual bool icon_up() = 0;
  // Whether an icon can show the line: it is up, or the set-up that may
  // bring it up has not run yet.
  virtual bool icon_may_show() = 0;
  virtual void show(const platform::TrayStatus& update) = 0;
};

// Runs until the core stops.
boost::asio::awaitable<void> run_status_icon_task(std::shared_ptr<app::core::AppCore> core,
                                                  std::shared_ptr<TrayHost> host);
// The same for the service's icon on the main thread.
boost::asio::awaitable<void> run_status_icon_task(std::shared_ptr<ServiceContext> context,
                                                  std::shared_ptr<app::core::AppCore> core);
// On the main thread.
void apply_tray_update(ServiceContext& context, const platform::TrayStatus& update);

}  // namespace vurn::service

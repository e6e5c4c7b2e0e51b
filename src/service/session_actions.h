#pragma once
// What the user does to the service outside the desktop program: numbered
// session actions (open, check, pause, skip, replay, mute, quit), the
// caption popup's buttons and the end of the session. The native callbacks
// only start tasks; the work runs on the service runtime and serialises
// through the core's locks. A failed session action is logged by its
// category only and recorded as the native problem "action".
//
//   install_popup_callback(context);            // on the main thread, once
//   dispatch_session_action(context, kCheckAction);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "service/service_context.h"

namespace vurn::app::core {
class AppCore;
}

namespace vurn::service {

enum SessionAction : std::uint8_t {
  kOpenDesktopAction = 0,
  kCheckAction = 1,
  kTogglePauseAction = 2,
  kSkipAction = 3,
  kReplayLastAction = 4,
  kToggleMuteAction = 5,
  kMute30Action = 6,
  kMute60Action = 7,
  kMuteTodayAction = 8,
  kQuitFromMenuAction = 9,
  kQuitSessionEndAction = 10,  // every code above 8 quits
};

inline constexpr const char* kActionProblemText = "Native action could not complete; inspect its configuration";
inline constexpr const char* kSessionInactiveText = "User session is inactive";
inline constexpr const char* kNoReplayText = "暂无可重听的播报记录";
inline constexpr std::int64_t kMuteTodayFallbackMs = 28'800'000;

// Never blocks and never reports to its caller; nothing happens without a
// live core or while it stops.
void dispatch_session_action(const std::shared_ptr<ServiceContext>& context, std::uint8_t code);
// Codes 0 to 8; a failure is reported by the caller of this task.
boost::asio::awaitable<Result<void>> run_session_action(std::shared_ptr<ServiceContext> context,
                                                        std::shared_ptr<app::core::AppCore> core, std::uint8_t code);
// run_session_action, with its failure logged and recorded.
boost::asio::awaitable<void> session_action_task(std::shared_ptr<ServiceContext> context,
                                                 std::shared_ptr<app::core::AppCore> core, std::uint8_t code);

// A caption button's action for the item of `payload`.
boost::asio::awaitable<void> run_popup_action(std::shared_ptr<ServiceContext> context,
                                              std::shared_ptr<app::core::AppCore> core, std::string action,
                                              std::string payload);

// The popup callback: forgets the caption, wakes delivery and, for an
// action other than "dismissed", starts run_popup_action.
void on_popup_action(const char* action, const char* caption_id);
// The rest of on_popup_action once the caption's key is known.
void forward_popup_action(const std::shared_ptr<ServiceContext>& context, const std::string& action,
                          std::string key);
// Records the context for on_popup_action (the first one given stays) and
// installs the callback.
void install_popup_callback(const std::shared_ptr<ServiceContext>& context);
// The end of the user's session, on the main thread: silence, hide both
// popups, restore other audio, then quit at once.
void on_session_end(const std::weak_ptr<ServiceContext>& context);

// The instant of a local time (seconds of the local calendar read as UTC),
// none when that local time does not exist.
using LocalInstant = std::function<std::optional<std::int64_t>(std::int64_t local_s)>;
// The next local midnight after `now_ms`, given the local time now; now +
// 8 h when that midnight does not exist or is not later.
std::int64_t end_of_today_ms(std::int64_t now_ms, std::int64_t local_now_s, const LocalInstant& instant_of);
// With the system's local time.
std::int64_t end_of_today_ms(std::int64_t now_ms);

}  // namespace vurn::service

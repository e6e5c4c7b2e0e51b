// The router's preview methods: "gui.heartbeat" (the client leases) and
// "preview.frame" (a frame for the holder of the preview capability), and
// the gates of the three preview actions.

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <memory>
#include <utility>

#include "app/core/delivery/delivery_service.h"
#include "app/history/history_guard.h"
#include "app/router/control_errors.h"
#include "app/router/router.h"
#include "domain/json/text_writer.h"
#include "platform/camera/camera_worker.h"
#include "platform/log/discarded_result.h"
#include "platform/system_state.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "storage/database/database.h"

namespace vurn::app::router {

namespace json = domain::json;
namespace camera = platform::camera;
using control::RouterAnswer;

namespace {

constexpr auto kFrameDeadline = std::chrono::seconds(2);
// Room for the response around the frame within one 1,048,576-byte frame.
constexpr std::size_t kFrameTextLimit = 1048449;

// The id is tested first, so a request without a connection is refused without asking whether it
// is alive.
bool has_connection(const control::RequestContext& context) {
  return !context.connection_id.empty() && context.connection_alive();
}

}  // namespace

// The caller has already taken the lease out of the table; this stops the camera session that
// belonged to it. With no lease taken it does nothing, and a failed cancel does not reach the
// caller.
void cancel_taken_preview(const std::optional<control::PreviewLease>& taken) {
  if (taken) {
    platform::discard_result("cancel_camera_for_session_state",
                             camera::cancel_camera_for_session_state(taken->session_id));
  }
}

// An empty result lets the action go on; a value is the refusal to send. Starting needs a lease
// that permits a preview. The other actions must name a session that this connection holds.
// Without a lease table both are refused.
std::optional<RouterAnswer> Router::preview_gate(const control::ControlRequest& request,
                                                 const control::RequestContext& context) {
  const auto now = settings_.clock->steady_now();
  if (request.method == "start_camera_preview") {
    if (!settings_.leases || !settings_.leases->can_start_preview(context.connection_id, now)) {
      return protocol_error(kPreviewNeedsLease);
    }
    return std::nullopt;
  }
  const json::Value* session = request.params.find("session_id");
  if (session == nullptr || !session->is_string()) return protocol_error(kPreviewSessionRequired);
  if (!settings_.leases || !settings_.leases->check(context.connection_id, session->as_string(), now)) {
    return protocol_error(kPreviewLeaseLost);
  }
  return std::nullopt;
}

// Renews the client's lease first, then acts on what the window reports. A hidden or minimized
// window loses its history unlock and its preview; after that the front state of the whole desktop
// is worked out anew from the leases.
boost::asio::awaitable<RouterAnswer> Router::gui_heartbeat(const control::ControlRequest& request,
                                                           const control::RequestContext& context) {
  auto beat = control::read_heartbeat(request.params);
  if (!beat) co_return protocol_error(kInvalidHeartbeat);
  if (!has_connection(context)) co_return protocol_error(kConnectionRequired);
  control::Leases& leases = *settings_.leases;
  const control::ConnectionId& id = context.connection_id;
  leases.renew(id, beat->visible, beat->focused, beat->minimized, settings_.clock->steady_now());
  core::DeliveryService* delivery = core_.delivery();
  // Focus is left out on purpose of this test: a window that is visible but not focused keeps its
  // unlock and its preview.
  if (!beat->visible || beat->minimized) {
    bool removed = false;
    if (delivery != nullptr) {
      auto state = co_await delivery->lock();
      if (state) {
        core::HistoryLock& lock = (*state)->history_lock;
        // Read before the unlock is forgotten, since afterwards it could not be told whether there
        // was one. Repeated heartbeats of a hidden window thus cause no further notifications.
        removed = lock.unlocked.contains(id);
        history::forget_history_unlock(lock, id);
      }
    }
    if (removed) core_.notify_changed();
    cancel_taken_preview(leases.take_owned_preview(id));
  }
  if (delivery != nullptr) {
    bool cancelled = false;
    {
      auto state = co_await delivery->lock();
      if (state) {
        // Asked of all leases and not of this heartbeat alone, because another client's window may
        // be in front while this one is hidden. The clock is read again since the wait for the
        // lock took time.
        const bool in_front = leases.any_in_front(settings_.clock->steady_now());
        (*state)->desktop_in_front = in_front;
        if (!in_front) cancelled = (*state)->cancel_verification();
      }
    }
    // The camera is cancelled after the block above has released the delivery state, so the lock
    // is not held during that call.
    if (cancelled) {
      platform::discard_result("cancel_camera_for_session_state",
                               camera::cancel_camera_for_session_state(std::nullopt));
    }
    // Wakes the waiters on each heartbeat that gets here, even if the front state did not change.
    delivery->presence_wake.notify_all();
  }
  co_return json::Value(json::Object{{"expires_in_seconds", json::Value(15)}});
}

// On success gives the generation of the history lock, not just a yes, so that the caller can
// compare two calls and notice a change between them.
boost::asio::awaitable<std::expected<std::uint64_t, control::ControlError>> Router::preview_gate_state(
    const control::RequestContext& context) {
  if (platform::state_locked(platform::read_system_state())) co_return protocol_error(kUserSessionInactive);
  core::DeliveryService* delivery = core_.delivery();
  if (delivery == nullptr) co_return protocol_error(kPreviewOwnerLocked);
  auto state = co_await delivery->lock();
  // The connection is tested after the wait for the lock, because it may have closed in the
  // meantime.
  if (!state || !context.connection_alive() ||
      history::is_history_locked((*state)->history_lock, &context, core_.database().clock()->steady_now())) {
    co_return protocol_error(kPreviewOwnerLocked);
  }
  if ((*state)->presence.locked) co_return protocol_error(kUserSessionLocked);
  co_return (*state)->history_lock.generation;
}

// Checks the lease and the lock state, captures, then checks both again before the frame is given
// out. The capture may take up to two seconds, long enough for either to change.
boost::asio::awaitable<RouterAnswer> Router::request_preview_frame(const control::ControlRequest& request,
                                                                   const control::RequestContext& context) {
  auto frame = control::read_frame(request.params);
  if (!frame) co_return protocol_error(kInvalidPreviewRequest);
  if (!has_connection(context)) co_return protocol_error(kConnectionRequired);
  control::Leases& leases = *settings_.leases;
  const control::ConnectionId& id = context.connection_id;
  auto owner = leases.authorize_frame(id, frame->session_id, frame->capability, settings_.clock->steady_now());
  if (!owner) co_return protocol_error(kPreviewAuthorityLost);
  auto gate = co_await preview_gate_state(context);
  if (!gate) co_return std::unexpected(gate.error());

  using namespace boost::asio::experimental::awaitable_operators;
  // Holds its own copy of the session id, so the blocking work does not refer to this coroutine's
  // locals.
  auto capture = [session = frame->session_id] {
    return camera::camera_json(camera::camera_request(camera::CameraKind::preview_frame, session));
  };
  // Named locals: g++ 12 may destroy a temporary of a co_await expression twice.
  auto read = runtime::run_blocking(std::move(capture));
  auto deadline = settings_.clock->wait_until(settings_.clock->steady_now() + kFrameDeadline);
  auto raced = co_await (std::move(read) || std::move(deadline));
  // Index 0 is the finished capture, 1 the deadline. The index must be tested first, as
  // std::get<0> throws when the deadline won.
  if (raced.index() == 1) co_return protocol_error(kPreviewCaptureDeadline);
  auto captured = std::move(std::get<0>(raced));
  // Two layers can fail: the blocking run itself and the camera request inside it.
  if (!captured || !*captured) co_return protocol_error(kPreviewCaptureFailed);

  auto again = leases.authorize_frame(id, frame->session_id, frame->capability, settings_.clock->steady_now());
  if (!again || again->connection_id != owner->connection_id) co_return protocol_error(kPreviewAuthorityLost);
  auto gate_again = co_await preview_gate_state(context);
  // Being unlocked both times is not enough: a generation of 7 before and 8 after the capture
  // refuses the frame, since the lock state changed in between.
  if (!gate_again || *gate_again != *gate) co_return protocol_error(kPreviewAuthorityLost);
  json::Value record = std::move(**captured);
  // Measured on the serialized text, not on the raw image. The largest text let through is
  // 1,048,448 bytes, which leaves 128 of the 1,048,576 for the response around it.
  if (json::to_text(record).size() >= kFrameTextLimit) co_return protocol_error(kPreviewFrameTooLarge);
  co_return record;
}

boost::asio::awaitable<RouterAnswer> Router::preview_frame(const control::ControlRequest& request,
                                                           const control::RequestContext& context) {
  auto answer = co_await request_preview_frame(request, context);
  // A failing reader ends the preview.
  if (!answer && !context.connection_id.empty()) {
    cancel_taken_preview(settings_.leases->take_read_preview(context.connection_id));
  }
  co_return answer;
}

}  // namespace vurn::app::router

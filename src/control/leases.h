#pragma once
// Leases: who may see the camera preview. Every desktop connection holds a
// client lease that its "gui.heartbeat" renews (15 s, with the window's
// visible, focused and minimized flags); one visible connection at a time
// holds the preview lease, whose capability every "preview.frame" presents.
// Thread-safe: two short locks (client leases, then the preview slot, when
// both are needed), never held across an await. Instants are monotonic and
// given by the caller.
//
//   leases.renew(id, true, true, false, now);             // a heartbeat
//   if (leases.can_start_preview(id, now)) {
//     auto capability = leases.claim(context, session, now);   // after the start
//   }
//   auto owner = leases.authorize_frame(id, session, capability, now);
//   auto expired = leases.expire(now);   // at next_client_expiry(), at once after added()

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/request_handler.h"
#include "domain/json/value.h"
#include "runtime/notify.h"

namespace vurn::control {

using LeaseClock = std::chrono::steady_clock;
using LeaseInstant = LeaseClock::time_point;

inline constexpr LeaseClock::duration kLeaseLength = std::chrono::seconds(15);

// The params of "gui.heartbeat".
struct Heartbeat {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
};

struct ClientLease {
  LeaseInstant expiry;
  Heartbeat window;  // as the last heartbeat reported it
};

struct PreviewLease {
  std::string session_id;
  std::string capability;
  LeaseInstant expiry;
  RequestContext owner;
  std::optional<ConnectionId> frame_reader;
};

// The params of "preview.frame".
struct Frame {
  std::string session_id;
  std::string capability;
};

// An object with exactly the three boolean keys, or an array of exactly
// three booleans in the order visible, focused, minimized.
std::optional<Heartbeat> read_heartbeat(const json::Value& params);
// An object with exactly the text keys session_id and capability, or an
// array of those two texts in that order.
std::optional<Frame> read_frame(const json::Value& params);

class Leases {
 public:
  struct Expired {
    std::vector<ConnectionId> connections;  // whose client leases were removed
    std::optional<PreviewLease> preview;    // the preview lease taken out
  };
  using TokenSource = std::function<std::optional<std::string>()>;

  // `token` makes capabilities; by default the secure random token.
  explicit Leases(TokenSource token = {});

  void renew(const ConnectionId& id, bool visible, bool focused, bool minimized, LeaseInstant now);
  // A live client lease, visible and not minimized.
  bool is_visible(const ConnectionId& id, LeaseInstant now) const;
  // Some live client lease is visible, focused and not minimized.
  bool any_in_front(LeaseInstant now) const;
  bool can_start_preview(const ConnectionId& id, LeaseInstant now) const;
  // The new capability; none when the owner's connection has ended, is not
  // visible, a preview lease is held, or no random bytes are to be had.
  std::optional<std::string> claim(const RequestContext& owner, std::string session_id, LeaseInstant now);
  // The owner's own check of its live preview (renews it).
  bool check(const ConnectionId& id, std::string_view session_id, LeaseInstant now);
  // The owner's request context when the frame may be read by `id` (the
  // first reader binds the lease); none changes nothing.
  std::optional<RequestContext> authorize_frame(const ConnectionId& id, std::string_view session_id,
                                                std::string_view capability, LeaseInstant now);
  // The connection ended: its client lease goes, and the preview lease when
  // it owned or read it.
  std::optional<PreviewLease> release(const ConnectionId& id);
  std::optional<PreviewLease> take_owned_preview(const ConnectionId& id);
  std::optional<PreviewLease> take_read_preview(const ConnectionId& id);
  std::optional<PreviewLease> take_preview();
  bool preview_held() const;
  Expired expire(LeaseInstant now);
  // The first instant at which expire() removes a client lease; none
  // without one.
  std::optional<LeaseInstant> next_client_expiry() const;
  // Signalled when a client lease or the preview lease is taken, which may
  // bring the next expiry forward.
  runtime::Notify& added() { return added_; }

 private:
  // With clients_lock_ held.
  bool visible_locked(const ConnectionId& id, LeaseInstant now) const;

  TokenSource token_;
  mutable std::mutex clients_lock_;  // taken before preview_lock_
  std::map<ConnectionId, ClientLease> clients_;
  mutable std::mutex preview_lock_;
  std::optional<PreviewLease> preview_;
  runtime::Notify added_;
};

}  // namespace vurn::control

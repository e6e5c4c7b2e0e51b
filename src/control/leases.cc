/*
 * Keeps a map of client leases by connection and a single preview slot, and decides from both who
 * may start, check or read a preview. A heartbeat renews only the client lease; the preview lease
 * moves on only through check and authorize_frame, so both need regular calls to stay alive.
 * Methods that need both locks take clients_lock_ first, which rules out a deadlock between them.
 * Leases leave the slot by value through take_if, so the caller that receives one is the only one
 * to do so.
 */
#include "control/leases.h"

#include <utility>

#include "control/connection.h"
#include "platform/protection/random_uuid.h"

namespace vurn::control {
namespace {

// Empties the slot as it hands the lease out. A plain move would leave the optional engaged with a
// moved-from lease, and the preview would still count as held.
std::optional<PreviewLease> take_if(std::optional<PreviewLease>& slot, bool take) {
  if (!slot || !take) return std::nullopt;
  return std::exchange(slot, std::nullopt);
}

bool owned_by(const std::optional<PreviewLease>& slot, const ConnectionId& id) {
  return slot && slot->owner.connection_id == id;
}

bool read_by(const std::optional<PreviewLease>& slot, const ConnectionId& id) {
  return slot && slot->frame_reader == id;
}

}  // namespace

std::optional<Heartbeat> read_heartbeat(const json::Value& params) {
  if (params.is_array()) {
    const json::Array& items = params.as_array();
    if (items.size() != 3) return std::nullopt;
    for (const json::Value& item : items) {
      if (!item.is_bool()) return std::nullopt;
    }
    return Heartbeat{items[0].as_bool(), items[1].as_bool(), items[2].as_bool()};
  }
  // With exactly three members and all three names found below, no unknown key can be present.
  if (!params.is_object() || params.as_object().size() != 3) return std::nullopt;
  const json::Value* visible = params.find("visible");
  const json::Value* focused = params.find("focused");
  const json::Value* minimized = params.find("minimized");
  if (!visible || !focused || !minimized || !visible->is_bool() || !focused->is_bool() || !minimized->is_bool()) {
    return std::nullopt;
  }
  return Heartbeat{visible->as_bool(), focused->as_bool(), minimized->as_bool()};
}

std::optional<Frame> read_frame(const json::Value& params) {
  if (params.is_array()) {
    const json::Array& items = params.as_array();
    if (items.size() != 2 || !items[0].is_string() || !items[1].is_string()) return std::nullopt;
    return Frame{items[0].as_string(), items[1].as_string()};
  }
  if (!params.is_object() || params.as_object().size() != 2) return std::nullopt;
  const json::Value* session = params.find("session_id");
  const json::Value* capability = params.find("capability");
  if (!session || !capability || !session->is_string() || !capability->is_string()) return std::nullopt;
  return Frame{session->as_string(), capability->as_string()};
}

// An empty function falls back to the platform's token generator, so token_ can be called without
// a test.
Leases::Leases(TokenSource token) : token_(token ? std::move(token) : TokenSource(&platform::generate_token)) {}

void Leases::renew(const ConnectionId& id, bool visible, bool focused, bool minimized, LeaseInstant now) {
  bool fresh = false;
  {
    std::lock_guard held(clients_lock_);
    // `second` is true only when the id had no entry, so a repeated heartbeat overwrites the lease
    // without waking the waiter.
    fresh = clients_.insert_or_assign(id, ClientLease{now + kLeaseLength, Heartbeat{visible, focused, minimized}})
                .second;
  }
  // A renewal only moves its expiry later.
  if (fresh) added_.notify_one();
}

// The expiry instant itself is already too late: a lease renewed at second 100 is live until just
// before 115. expire() uses the matching `<=`, so the two agree at 115.
bool Leases::visible_locked(const ConnectionId& id, LeaseInstant now) const {
  auto found = clients_.find(id);
  return found != clients_.end() && now < found->second.expiry && found->second.window.visible &&
         !found->second.window.minimized;
}

bool Leases::is_visible(const ConnectionId& id, LeaseInstant now) const {
  std::lock_guard held(clients_lock_);
  return visible_locked(id, now);
}

bool Leases::any_in_front(LeaseInstant now) const {
  std::lock_guard held(clients_lock_);
  for (const auto& [id, lease] : clients_) {
    if (now < lease.expiry && lease.window.visible && lease.window.focused && !lease.window.minimized) return true;
  }
  return false;
}

// The answer holds only for this moment. claim() repeats both tests under the locks, because
// another connection may take the slot in between.
bool Leases::can_start_preview(const ConnectionId& id, LeaseInstant now) const {
  std::lock_guard clients(clients_lock_);
  if (!visible_locked(id, now)) return false;
  std::lock_guard preview(preview_lock_);
  return !preview_.has_value();
}

std::optional<std::string> Leases::claim(const RequestContext& owner, std::string session_id, LeaseInstant now) {
  std::lock_guard clients(clients_lock_);
  if (!owner.connection_alive() || !visible_locked(owner.connection_id, now)) return std::nullopt;
  std::lock_guard preview(preview_lock_);
  if (preview_) return std::nullopt;
  // Drawn before the slot is filled, so a failed draw leaves no lease behind.
  std::optional<std::string> capability = token_();
  if (!capability) return std::nullopt;
  preview_ = PreviewLease{std::move(session_id), *capability, now + kLeaseLength, owner, std::nullopt};
  added_.notify_one();
  return capability;
}

// The session must match and the owner's window must be visible now; a refusal leaves the expiry
// as it was.
bool Leases::check(const ConnectionId& id, std::string_view session_id, LeaseInstant now) {
  std::lock_guard clients(clients_lock_);
  if (!visible_locked(id, now)) return false;
  std::lock_guard preview(preview_lock_);
  if (!owned_by(preview_, id) || preview_->session_id != session_id || !(now < preview_->expiry)) return false;
  preview_->expiry = now + kLeaseLength;
  return true;
}

// The reader `id` may be another connection than the owner. Visibility is therefore asked of the
// owner, while the reader proves itself with session and capability.
std::optional<RequestContext> Leases::authorize_frame(const ConnectionId& id, std::string_view session_id,
                                                      std::string_view capability, LeaseInstant now) {
  std::lock_guard clients(clients_lock_);
  std::lock_guard preview(preview_lock_);
  if (!preview_ || !preview_->owner.connection_alive() || !(now < preview_->expiry)) return std::nullopt;
  // Both compared whatever the first gives, the capability in constant time.
  const bool session_matches = preview_->session_id == session_id;
  const bool capability_matches = credential_matches(preview_->capability, capability);
  if (!session_matches || !capability_matches) return std::nullopt;
  if (!visible_locked(preview_->owner.connection_id, now)) return std::nullopt;
  // The first accepted reader is stored below; from then on a different id is refused even with
  // the right capability.
  if (preview_->frame_reader && *preview_->frame_reader != id) return std::nullopt;
  preview_->frame_reader = id;
  preview_->expiry = now + kLeaseLength;
  return preview_->owner;
}

// Both locks stay held to the end, so no claim can slip in between the two removals. Afterwards a
// claim by this id fails until a new heartbeat, as its client lease is gone.
std::optional<PreviewLease> Leases::release(const ConnectionId& id) {
  std::lock_guard clients(clients_lock_);
  clients_.erase(id);
  std::lock_guard preview(preview_lock_);
  return take_if(preview_, owned_by(preview_, id) || read_by(preview_, id));
}

std::optional<PreviewLease> Leases::take_owned_preview(const ConnectionId& id) {
  std::lock_guard preview(preview_lock_);
  return take_if(preview_, owned_by(preview_, id));
}

std::optional<PreviewLease> Leases::take_read_preview(const ConnectionId& id) {
  std::lock_guard preview(preview_lock_);
  return take_if(preview_, read_by(preview_, id));
}

std::optional<PreviewLease> Leases::take_preview() {
  std::lock_guard preview(preview_lock_);
  return take_if(preview_, true);
}

bool Leases::preview_held() const {
  std::lock_guard preview(preview_lock_);
  return preview_.has_value();
}

// Client leases go first, so the preview test already sees an owner that has just expired. If the
// owner's last heartbeat came at 100 and a frame moved the preview to 120, a call at 115 removes
// both. The preview also goes early when the owner hides or minimizes its window.
Leases::Expired Leases::expire(LeaseInstant now) {
  Expired out;
  std::lock_guard clients(clients_lock_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->second.expiry <= now) {
      out.connections.push_back(it->first);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
  std::lock_guard preview(preview_lock_);
  // False for an empty slot too, where take_if then simply returns nothing.
  const bool keep = preview_ && now < preview_->expiry && preview_->owner.connection_alive() &&
                    visible_locked(preview_->owner.connection_id, now);
  out.preview = take_if(preview_, !keep);
  return out;
}

std::optional<LeaseInstant> Leases::next_client_expiry() const {
  std::lock_guard clients(clients_lock_);
  std::optional<LeaseInstant> first;
  // The map is ordered by connection id, not by expiry, so every entry has to be looked at.
  for (const auto& [id, lease] : clients_) {
    if (!first || lease.expiry < *first) first = lease.expiry;
  }
  return first;
}

}  // namespace vurn::control

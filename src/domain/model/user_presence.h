#pragma once
// UserPresence: what the service knows of whether the user is at the
// computer, with one traits row per state. Shown by the status snapshot as
// its text.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class UserPresence : std::uint8_t {
  unknown,   // not yet learnt, or forgotten after a change
  present,   // at the computer
  away,      // idle, or not seen by the camera
  locked,    // the session is locked or asleep
  stopping,  // the service is shutting down
};

struct UserPresenceTraits {
  UserPresence state;
  std::string_view text;  // shown
  bool absent;            // entering it starts the user's absence
};

// One row per state, in declaration order.
const UserPresenceTraits& traits_of(UserPresence state);

// The accepted texts, in declaration order.
std::span<const json::EnumName<UserPresence>> user_presence_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::UserPresence> {
  static std::span<const EnumName<model::UserPresence>> names() { return model::user_presence_texts(); }
};

namespace vurn::domain::model {
using UserPresenceText = json::OpenEnum<UserPresence>;
}  // namespace vurn::domain::model

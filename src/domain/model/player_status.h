#pragma once
// PlayerStatus: what the speaker is doing, shown as the "playback" status.
// The player keeps it as an OpenEnum, so its text is shown as it stands.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class PlayerStatus : std::uint8_t {
  idle,          // nothing is current
  synthesizing,  // the current item's speech is being made
  playing,       // the current item is heard
  paused,        // the current item is held by the user
};

// The accepted texts, in declaration order.
std::span<const json::EnumName<PlayerStatus>> player_status_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::PlayerStatus> {
  static std::span<const EnumName<model::PlayerStatus>> names() { return model::player_status_texts(); }
};

namespace vurn::domain::model {
using PlayerStatusText = json::OpenEnum<PlayerStatus>;
}  // namespace vurn::domain::model

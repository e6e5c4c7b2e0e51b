#pragma once
// PlayerState: what the speaker is doing now. Written by the delivery worker
// and the player actions; shown as the "playback" object of the status
// snapshot (which adds its own keys after these).

#include <cstdint>
#include <optional>
#include <string>

#include "domain/json/record.h"
#include "domain/model/player_status.h"

namespace vurn::domain::model {

struct PlayerState {
  std::optional<std::string> job_id;  // the current item
  PlayerStatusText status = PlayerStatus::idle;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint64_t> duration_ms;

  // Nothing is current.
  static PlayerState idle() { return {}; }

  friend bool operator==(const PlayerState&, const PlayerState&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::PlayerState> : RecordDefaults {
  using T = vurn::domain::model::PlayerState;
  static constexpr std::string_view name = "PlayerState";
  static constexpr auto fields = std::tuple{
      field("job_id", &T::job_id),
      field("status", &T::status),
      field("elapsed_ms", &T::elapsed_ms),
      field("duration_ms", &T::duration_ms),
  };
};

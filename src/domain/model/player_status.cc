/*
 * Supplies the fixed table that pairs each player status with its JSON text. The returned span
 * points at static storage and stays valid for the whole run.
 */
#include "domain/model/player_status.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using S = PlayerStatus;

constexpr std::array<json::EnumName<PlayerStatus>, 4> kTexts{{
    {"idle", S::idle},
    {"synthesizing", S::synthesizing},
    {"playing", S::playing},
    {"paused", S::paused},
}};

// S::paused is the last status declared; one added after it takes its place here.
static_assert(json::rows_follow_declaration<&json::EnumName<PlayerStatus>::value, S::paused>(kTexts),
              "one text per status, in declaration order");

}  // namespace

std::span<const json::EnumName<PlayerStatus>> player_status_texts() { return kTexts; }

}  // namespace vurn::domain::model

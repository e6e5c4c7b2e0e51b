/*
 * Supplies the table pairing each reading state with its stored text, as a span over static
 * storage.
 */
#include "domain/model/reading_state.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using K = ReadingState;

constexpr std::array<json::EnumName<ReadingState>, 3> kTexts{{
    {"pending", K::pending},
    {"ready", K::ready},
    {"failed", K::failed},
}};

// K::failed is the last state declared; one added after it takes its place here.
static_assert(json::rows_follow_declaration<&json::EnumName<ReadingState>::value, K::failed>(kTexts),
              "one text per state, in declaration order");

}  // namespace

std::span<const json::EnumName<ReadingState>> reading_state_texts() { return kTexts; }

}  // namespace vurn::domain::model

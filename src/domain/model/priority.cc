/*
 * Supplies the table pairing each priority with its JSON text, as a span over static storage.
 */
#include "domain/model/priority.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

constexpr std::array<json::EnumName<Priority>, 2> kTexts{{
    {"normal", Priority::normal},
    {"urgent", Priority::urgent},
}};

// Priority::urgent stands for the end of the enum; a later value would replace it.
static_assert(json::rows_follow_declaration<&json::EnumName<Priority>::value, Priority::urgent>(kTexts),
              "one text per priority, in declaration order");

}  // namespace

std::span<const json::EnumName<Priority>> priority_texts() { return kTexts; }

}  // namespace vurn::domain::model

/*
 * Supplies the table that links each pipeline stage to its stored text.
 */
#include "domain/model/content_stage.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using K = ContentStage;

constexpr std::array<json::EnumName<ContentStage>, 5> kTexts{{
    {"classifying", K::classifying},
    {"extracting", K::extracting},
    {"merging", K::merging},
    {"compressing", K::compressing},
    {"ready", K::ready},
}};

// Stops the build when the rows and the enum drift apart, so a new stage has to be added in both,
// at the same position.
static_assert(json::rows_follow_declaration<&json::EnumName<ContentStage>::value, K::ready>(kTexts),
              "one text per stage, in declaration order");

}  // namespace

std::span<const json::EnumName<ContentStage>> content_stage_texts() { return kTexts; }

}  // namespace vurn::domain::model

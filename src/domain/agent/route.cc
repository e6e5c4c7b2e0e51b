/*
 * Converts Route to and from its written text through one table searched in both directions; an
 * unknown text reads as nullopt, and a value without an entry is written as an empty text.
 */
#include "domain/agent/route.h"

#include <array>

namespace vurn::domain::agent {
namespace {

constexpr std::array<EnumText<Route>, 4> kTexts{{
    {"normal", Route::normal},
    {"captions", Route::captions},
    {"quiet", Route::quiet},
    {"permissions", Route::permissions},
}};

}  // namespace

std::span<const EnumText<Route>> route_texts() { return kTexts; }

std::string_view route_name(Route route) { return written_text<Route>(kTexts, route); }

std::optional<Route> read_route(std::string_view text) { return read_text<Route>(kTexts, text); }

}  // namespace vurn::domain::agent

#pragma once
// Route: how the signals of one project are treated.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "domain/agent/enum_text.h"

namespace vurn::domain::agent {

enum class Route : std::uint8_t {
  normal,
  captions,     // the project's jobs are shown as captions, never spoken
  quiet,        // no phrase for the project's signals
  permissions,  // a phrase only for permission requests
};

// Every accepted text, in declaration order.
std::span<const EnumText<Route>> route_texts();

std::string_view route_name(Route route);
std::optional<Route> read_route(std::string_view text);

}  // namespace vurn::domain::agent

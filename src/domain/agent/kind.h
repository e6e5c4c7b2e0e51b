#pragma once
// Kind: what happened in a coding agent's session.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "domain/agent/enum_text.h"

namespace vurn::domain::agent {

enum class Kind : std::uint8_t {
  started,     // a new turn began
  permission,  // the agent asks the user to approve an action
  answered,    // a pending approval was answered
  input,       // the agent waits for the user
  finished,    // the turn is finished
  cancelled,   // the turn was interrupted
  failed,      // the turn ended with an error
  ended,       // the session ended
  report,      // a text an agent asked to have spoken
  test,        // the desktop program's caption test
};

// Every accepted text, in declaration order.
std::span<const EnumText<Kind>> kind_texts();

std::string_view kind_name(Kind kind);
std::optional<Kind> read_kind(std::string_view text);

// "Started", ..., "Test": how hook event identifiers name the kind.
std::string_view kind_display_name(Kind kind);

}  // namespace vurn::domain::agent

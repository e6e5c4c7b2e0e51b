#pragma once
// The check of a project name or alias that phrases speak and windows show.

#include <string_view>

namespace vurn::domain::agent {

// True when `text` holds something besides white space, has at most 48
// characters (white space counted) and no control character, bidirectional
// embedding, override or isolate control, "/" or "\". Text that is not
// well-formed UTF-8 is no label.
bool valid_agent_label(std::string_view text);

}  // namespace vurn::domain::agent

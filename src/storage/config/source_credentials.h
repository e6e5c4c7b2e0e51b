#pragma once
// Where a source's secret lives: the VURN_ variable a webhook's token or a
// mail account's password is read from, filled into the source's `config`
// before the source is kept. The secrets themselves never enter a source.
// Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "domain/model/source.h"

namespace vurn::storage {

// The fixed token variable of the coding-agent hook source.
inline constexpr std::string_view kCodexHookTokenVariable = "VURN_CODEX_HOOK_TOKEN";

// "VURN_SOURCE_" + variable_name_segment(id) + "_TOKEN".
std::string source_token_variable(std::string_view source_id);

// Gives every webhook without `token_env` its token variable and settles the
// password variable and credential mode of every mail source; a present
// `token_env` is never changed, other kinds are left alone, as is a config
// that is neither an object nor null.
void normalize_source_credentials(std::vector<domain::model::Source>& sources);

}  // namespace vurn::storage

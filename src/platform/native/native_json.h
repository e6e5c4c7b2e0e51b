#pragma once
// What every native entry has in common: data results are malloc'd,
// zero-terminated UTF-8 JSON texts that the caller releases once with
// vurn_win_free; JSON strings in them are written with json_escape.

#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"

extern "C" {
// Releases a text returned by a native entry; null is ignored.
void vurn_win_free(char* text);
}

namespace vurn::platform::native {

// The complete JSON string literal of `text`, quotes included: bytes below
// 0x20 as \u00XX, '"' and '\' after a backslash, every other byte as is.
std::string json_escape(std::string_view text);

// A copy of `text` in a new malloc'd block for the caller to free with
// vurn_win_free; null when the allocation fails.
char* native_text(std::string_view text);

// Reads a native data result and releases it (null: "Windows adapter
// returned no data"; bad JSON: the reader's text with line and column).
Result<domain::json::Value> parse_native_json(char* text);

}  // namespace vurn::platform::native

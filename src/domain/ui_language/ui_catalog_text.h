#pragma once
// The language catalogue's JSON text, embedded in the program at build time
// from ui_catalog.json beside this file.

#include <string_view>

namespace vurn::domain::ui_language {

std::string_view ui_catalog_text();

}  // namespace vurn::domain::ui_language

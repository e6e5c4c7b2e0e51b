#pragma once
// Reader of the built-in language catalogue: one JSON object whose members are
// all strings. Member order is kept; a key given twice is refused. Pure; safe
// on any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/error.h"

namespace vurn::domain::ui_language {

// One catalogue entry: the Chinese text as the code writes it and its English.
struct CatalogEntry {
  std::string key;
  std::string english;

  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

// Parses `json` (an object of string members, with the JSON string escapes) into
// its entries in document order. Fails with the JSON reader's text.
Result<std::vector<CatalogEntry>> read_catalog(std::string_view json);

}  // namespace vurn::domain::ui_language

/*
 * Turns one JSON object into a list of key and text pairs in document order, and gives an error
 * instead of a partial list when parsing fails or a member is not a string.
 */
#include "domain/ui_language/catalog_reader.h"

#include "domain/json/ordered_object.h"

namespace vurn::domain::ui_language {

Result<std::vector<CatalogEntry>> read_catalog(std::string_view json) {
  auto members = json::parse_ordered_object(json);
  if (!members) return std::unexpected(members.error());
  std::vector<CatalogEntry> entries;
  entries.reserve(members->size());
  for (auto& [key, value] : *members) {
    if (!value.is_string()) return fail("catalogue entry is not a string: " + key);
    entries.push_back({std::move(key), std::move(value.as_string())});
  }
  return entries;
}

}  // namespace vurn::domain::ui_language

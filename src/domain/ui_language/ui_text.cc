/*
 * Translates interface texts through a catalogue keyed by the source text itself, then fills in
 * the arguments. For English a catalogue entry replaces the text; for another language, or without
 * an entry, the text is used as given. The overloads only convert their arguments to a span of
 * views and pass them to the first one.
 */
#include "domain/ui_language/ui_text.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "domain/ui_language/catalog_reader.h"
#include "domain/ui_language/placeholders.h"
#include "domain/ui_language/ui_catalog_text.h"

namespace vurn::domain::ui_language {
namespace {

Catalog build_catalog() {
  auto entries = read_catalog(ui_catalog_text());
  if (!entries) {
    // The data file is checked by the tests; a bad one is a build defect.
    std::fprintf(stderr, "validated application language catalog: %s\n",
                 entries.error().message().c_str());
    // Callers get a plain reference to the catalogue and have no way to receive an error, so the
    // program stops here.
    std::abort();
  }
  Catalog catalog;
  catalog.reserve(entries->size());
  for (CatalogEntry& entry : *entries) catalog.emplace(std::move(entry.key), std::move(entry.english));
  return catalog;
}

}  // namespace

// The match is exact: "EN" and "en-US" do not count as English.
bool is_english(std::string_view language) { return language == "en"; }

const Catalog& ui_catalog() {
  // Built on the first call, once even if several threads arrive together, and only read
  // afterwards.
  static const Catalog catalog = build_catalog();
  return catalog;
}

std::string ui_text(std::string_view language, std::string_view text,
                    std::span<const std::string_view> arguments) {
  if (is_english(language)) {
    const Catalog& catalog = ui_catalog();
    if (const auto it = catalog.find(text); it != catalog.end()) {
      return fill_placeholders(it->second, arguments);
    }
  }
  return fill_placeholders(text, arguments);
}

std::string ui_text(std::string_view language, std::string_view text,
                    std::span<const std::string> arguments) {
  // The views borrow the caller's strings, which is enough because the returned string owns its
  // text.
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  return ui_text(language, text, std::span<const std::string_view>(views));
}

std::string ui_text(std::string_view language, std::string_view text,
                    std::initializer_list<std::string_view> arguments) {
  return ui_text(language, text, std::span<const std::string_view>(arguments.begin(), arguments.size()));
}

}  // namespace vurn::domain::ui_language

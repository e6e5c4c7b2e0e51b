// The window's tables of texts (texts.js) held against the language
// catalogue: every text has one English. The window's tables hold only the
// texts the catalogue lacks, name no text twice, and a service sentence the
// window gives in Chinese is no text with another English.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "desktop/frontend_assets.h"
#include "domain/ui_language/catalog_reader.h"
#include "domain/ui_language/ui_text.h"

namespace vurn::desktop {
namespace {

using domain::ui_language::CatalogEntry;
using domain::ui_language::read_catalog;
using domain::ui_language::ui_catalog;

std::string_view texts_js() {
  const FrontendAsset* asset = find_frontend_asset("texts.js");
  if (!asset) return {};
  return {reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()};
}

// The entries of `window.NAME = {…};` in the script: its members are JSON
// strings, one a line, with comment lines and a trailing comma allowed. A
// key given twice fails the read.
std::vector<CatalogEntry> table(std::string_view script, std::string_view name) {
  const std::string opening = "window." + std::string(name) + " = {\n";
  const std::size_t begin = script.find(opening);
  EXPECT_NE(begin, std::string_view::npos) << name << " is not in texts.js";
  if (begin == std::string_view::npos) return {};
  const std::size_t end = script.find("\n};", begin);
  EXPECT_NE(end, std::string_view::npos) << name;
  std::string body;
  std::string_view rest = script.substr(begin + opening.size(), end - begin - opening.size() + 1);
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos || line.substr(first).starts_with("//")) continue;
    if (!body.empty()) body += ",\n";
    if (line.ends_with(',')) line.remove_suffix(1);
    body += line;
  }
  auto entries = read_catalog("{" + body + "}");
  EXPECT_TRUE(entries) << name << ": " << (entries ? "" : entries.error().message());
  return entries ? *entries : std::vector<CatalogEntry>{};
}

TEST(FrontendTextsTest, NoTextHasTwoEnglishForms) {
  const std::string_view script = texts_js();
  ASSERT_FALSE(script.empty());
  std::map<std::string, std::string> window;
  for (const char* name : {"VurnTexts", "VurnServiceTexts"}) {
    const auto entries = table(script, name);
    EXPECT_FALSE(entries.empty()) << name;
    for (const CatalogEntry& entry : entries) {
      const auto in_catalogue = ui_catalog().find(entry.key);
      EXPECT_TRUE(in_catalogue == ui_catalog().end())
          << name << " repeats a catalogue text: \"" << entry.key << "\" is \"" << entry.english
          << "\" there and \"" << in_catalogue->second << "\" in the catalogue";
      const auto [place, added] = window.emplace(entry.key, entry.english);
      EXPECT_TRUE(added) << "\"" << entry.key << "\" is in both of the window's tables";
    }
  }
  // The protocol sentences the window shows in Chinese: their Chinese is no
  // text with another English.
  const auto protocol = table(script, "VurnProtocolTexts");
  EXPECT_FALSE(protocol.empty());
  for (const auto& [english, chinese] : protocol) {
    const auto in_catalogue = ui_catalog().find(chinese);
    if (in_catalogue != ui_catalog().end()) {
      EXPECT_EQ(in_catalogue->second, english) << chinese;
    }
    const auto in_window = window.find(chinese);
    if (in_window != window.end()) {
      EXPECT_EQ(in_window->second, english) << chinese;
    }
  }
}

}  // namespace
}  // namespace vurn::desktop

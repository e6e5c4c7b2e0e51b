// Checks of the built-in catalogue as a whole, and of the code's use of it:
// every Chinese literal handed to ui_text in src/ and apps/ has an entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "domain/ui_language/catalog_reader.h"
#include "domain/ui_language/placeholders.h"
#include "domain/ui_language/ui_catalog_text.h"
#include "domain/ui_language/ui_text.h"
#include "domain/ui_language/ui_text_calls.h"

namespace vurn::domain::ui_language {
namespace {

namespace fs = std::filesystem;

// Texts that are shown through ui_text but deliberately stay Chinese.
constexpr std::string_view kUntranslated[] = {"延后 10 分钟"};

bool has_non_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::vector<CatalogEntry> entries() {
  auto read = read_catalog(ui_catalog_text());
  EXPECT_TRUE(read) << read.error().message();
  return read ? *read : std::vector<CatalogEntry>{};
}

TEST(UiCatalogTest, BuiltInTextIsWellFormed) {
  const auto all = entries();
  EXPECT_EQ(all.size(), 2587u);
  EXPECT_EQ(ui_catalog().size(), all.size());
  EXPECT_EQ(&ui_catalog(), &ui_catalog());
  for (const CatalogEntry& entry : all) {
    EXPECT_FALSE(entry.key.empty());
    EXPECT_FALSE(entry.english.empty()) << entry.key;
    EXPECT_TRUE(has_non_ascii(entry.key)) << entry.key;
  }
}

TEST(UiCatalogTest, KeyAndEnglishHoldTheSamePlaceholders) {
  for (const CatalogEntry& entry : entries()) {
    EXPECT_EQ(placeholder_numbers(entry.key), placeholder_numbers(entry.english))
        << entry.key << " → " << entry.english;
    for (const std::uint64_t number : placeholder_numbers(entry.key)) {
      EXPECT_LE(number, 7u) << entry.key;
    }
  }
}

TEST(UiCatalogTest, EveryChineseTextInTheCodeHasAnEntry) {
  const fs::path root = fs::path(VURN_TEST_DATA).parent_path().parent_path();
  std::size_t files = 0;
  for (const char* top : {"src", "apps"}) {
    for (const auto& item : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = item.path().extension().string();
      if (!item.is_regular_file() || (extension != ".cc" && extension != ".h")) continue;
      ++files;
      std::ifstream in(item.path(), std::ios::binary);
      std::stringstream source;
      source << in.rdbuf();
      for (const UiTextCall& call : ui_text_calls(source.str())) {
        if (!has_non_ascii(call.text)) continue;
        if (std::find(std::begin(kUntranslated), std::end(kUntranslated), call.text) !=
            std::end(kUntranslated)) {
          continue;
        }
        EXPECT_TRUE(ui_catalog().contains(call.text))
            << item.path().string() << ":" << call.line << ": no English for \"" << call.text << "\"";
      }
    }
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace vurn::domain::ui_language

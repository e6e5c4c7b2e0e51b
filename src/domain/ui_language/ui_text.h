#pragma once
// Renders a user-interface text in the language in use. Texts are written in
// Chinese in the code; with the language "en" they are shown through the
// built-in catalogue. Safe on any thread: the catalogue is built once, on first
// need, and only read afterwards.
//
//   ui_text(language, "来自 {0} · 验证码", {source_name})
//     → "来自 Mail · 验证码", or "From Mail · Verification code" for "en".

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vurn::domain::ui_language {

// Hashes texts so that the catalogue is searched by a view without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Chinese text as the code writes it → English text.
using Catalog = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Exactly "en" selects English; every other value (also "EN", "en-US", "")
// selects Chinese.
bool is_english(std::string_view language);

// The shared catalogue, parsed from the built-in text on the first call.
const Catalog& ui_catalog();

// `text` in `language` with "{N}" replaced by arguments[N]. A text without an
// entry stays Chinese; placeholders without an argument stay as written.
std::string ui_text(std::string_view language, std::string_view text,
                    std::span<const std::string_view> arguments);
std::string ui_text(std::string_view language, std::string_view text,
                    std::span<const std::string> arguments);
std::string ui_text(std::string_view language, std::string_view text,
                    std::initializer_list<std::string_view> arguments = {});

}  // namespace vurn::domain::ui_language

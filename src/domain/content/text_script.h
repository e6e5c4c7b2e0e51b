#pragma once
// The writing system most of a text is in: Chinese characters (the Han
// script) or words of Latin letters. Pure; safe on any thread.

#include <string_view>

namespace vurn::domain::content {

enum class TextScript { kNone, kHan, kLatin };

// Counts units of about a syllable or more: each Han character, and each
// run of letters of one other script (a word). kHan when Han characters are
// more than half of the units, kLatin when Latin words are, kNone otherwise
// (no letters, or neither has the majority). Digits, punctuation, symbols
// and white space end a word and count for neither.
TextScript dominant_script(std::string_view text);

}  // namespace vurn::domain::content

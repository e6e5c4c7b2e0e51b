#pragma once
// Cutting a spoken text into the parts that are synthesised one request
// each: whole sentences packed greedily up to a character limit. A sentence
// is never cut and no word is dropped; only whitespace-only pieces between
// sentences go, and where they held a line break one space stands in their
// place, so that the joined parts still read as separate sentences.

#include "domain/error.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::domain::content {

inline constexpr std::size_t kMaxSpeechSegments = 32;
inline constexpr std::size_t kMaxSpeechSentenceChars = 10000;

// 1200 for output language "en", 400 otherwise.
std::size_t speech_segment_limit(std::string_view output_language);

// 1 to 32 segments; "单句超过语音安全上限，需精简后重试" for a sentence over
// 10,000 characters, "语音分段超出资源预算，未截断正文" for none or too many.
Result<std::vector<std::string>> split_speech_segments(std::string_view text, std::size_t max_chars);

}  // namespace vurn::domain::content

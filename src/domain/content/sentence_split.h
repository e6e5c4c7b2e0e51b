#pragma once
// Cutting a text into sentences for speech and fact extraction. Links are
// kept whole: punctuation inside an address never ends a sentence.

#include <string>
#include <string_view>
#include <vector>

#include "domain/content/byte_range.h"

namespace vurn::domain::content {

// The consecutive pieces of `text`, each ending just after a sentence end
// character (or at the end of the text). Pieces keep their surrounding
// whitespace; pieces that hold only whitespace are left out.
std::vector<std::string> split_sentences(std::string_view text);

// The same pieces as ranges of `text`.
std::vector<ByteRange> split_sentence_ranges(std::string_view text);

}  // namespace vurn::domain::content

/*
 * Packs whole sentences, in text order, into segments. The gap before a sentence, where blank
 * pieces were left out, tells whether a space must be put in. A sentence that is too long or a
 * segment count out of bounds fails the whole call, so no partial list is returned.
 */
#include "domain/content/speech_segments.h"

#include "domain/content/sentence_split.h"
#include "domain/content/utf8_text.h"

namespace vurn::domain::content {
namespace {

bool starts_or_ends_with_whitespace(std::string_view before, std::string_view after) {
  if (!before.empty()) {
    // Steps back from the last byte to the start of the last character, so that a multi-byte space
    // is decoded whole.
    std::size_t last = before.size() - 1;
    while (last > 0 && !is_char_boundary(before, last)) --last;
    if (is_whitespace(decode_char(before, last).code_point)) return true;
  }
  return !after.empty() && is_whitespace(decode_char(after, 0).code_point);
}

}  // namespace

std::size_t speech_segment_limit(std::string_view output_language) { return output_language == "en" ? 1200 : 400; }

Result<std::vector<std::string>> split_speech_segments(std::string_view text, std::size_t max_chars) {
  const std::vector<ByteRange> sentences = split_sentence_ranges(text);
  std::vector<std::string> segments;
  std::string current;
  std::size_t current_chars = 0;
  std::size_t previous_end = 0;
  for (const ByteRange& range : sentences) {
    std::string_view sentence = text.substr(range.start, range.end - range.start);
    const std::size_t chars = char_count(sentence);
    if (chars > kMaxSpeechSentenceChars) return fail("单句超过语音安全上限，需精简后重试");
    const std::string_view gap = text.substr(previous_end, range.start - previous_end);
    previous_end = range.end;
    // With a limit of 400, sentences of 300 and 200 characters go into two segments. A sentence
    // that alone exceeds max_chars gets its own segment, as an empty one is not pushed.
    if (!current.empty() && current_chars + chars > max_chars) {
      segments.push_back(std::move(current));
      current.clear();
      current_chars = 0;
    }
    // A dropped blank line still separates the sentences around it.
    if (!current.empty() && gap.find('\n') != std::string_view::npos &&
        !starts_or_ends_with_whitespace(current, sentence)) {
      current += ' ';
      ++current_chars;
    }
    current += sentence;
    current_chars += chars;
  }
  if (!current.empty()) segments.push_back(std::move(current));
  if (segments.empty() || segments.size() > kMaxSpeechSegments) return fail("语音分段超出资源预算，未截断正文");
  return segments;
}

}  // namespace vurn::domain::content

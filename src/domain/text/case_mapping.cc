#include "domain/text/case_mapping.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vurn::domain::text {

namespace {

// Without a branch, so that a loop over plain pointers lowers many bytes at once.
unsigned char lowered(unsigned char c) {
  return static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
}

}  // namespace

std::string ascii_lowercase(std::string_view text) {
  std::string out(text.size(), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* to = out.data();
  for (std::size_t i = 0; i < text.size(); ++i) to[i] = static_cast<char>(lowered(in[i]));
  return out;
}

bool ascii_lowercase_holds(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const auto* want = reinterpret_cast<const unsigned char*>(needle.data());
  const std::size_t last = needle.size() - 1;
  const std::size_t starts = text.size() - last;  // positions a match can start at
  // Whether the lowered text holds the needle from `at`.
  const auto holds_at = [&](std::size_t at) {
    for (std::size_t k = 0; k <= last; ++k) {
      if (lowered(in[at + k]) != want[k]) return false;
    }
    return true;
  };
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixteen starts at a time are kept only where their first and last bytes
  // lower to the needle's. A byte lowers to a lower-case letter exactly when
  // it is that letter with bit 0x20 set or not; any other needle byte is
  // compared as it is.
  const auto end_filter = [](unsigned char c) {
    return std::pair{_mm_set1_epi8(static_cast<char>(c)),
                     _mm_set1_epi8(static_cast<char>(c >= 'a' && c <= 'z' ? 0x20 : 0))};
  };
  const auto [first, first_fold] = end_filter(want[0]);
  const auto [final_byte, final_fold] = end_filter(want[last]);
  for (; at + 16 <= starts; at += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + last));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(heads, first_fold), first),
                                       _mm_cmpeq_epi8(_mm_or_si128(tails, final_fold), final_byte));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1) {
      // Every byte is compared lowered: the filter also lets an upper-case
      // needle byte through as itself, which no byte lowers to.
      if (holds_at(at + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
    }
  }
#endif
  for (; at < starts; ++at) {
    if (holds_at(at)) return true;
  }
  return false;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string unicode_lowercase(std::string_view text) {
  if (text.size() > INT32_MAX / 2) return ascii_lowercase(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  // Only an unusable ICU fails here; the ASCII mapping is the safe subset.
  if (U_FAILURE(status)) return ascii_lowercase(text);
  return out;
}

}  // namespace vurn::domain::text

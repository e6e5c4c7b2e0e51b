#include "domain/text/case_mapping.h"

#include <algorithm>
#include <array>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cstdint>
#include <cstring>

namespace vurn::domain::text {

namespace {

// Lowers `size` bytes from `in` to `to`. Without a branch and through plain
// pointers, so that the compiler can lower many bytes at once: search lowers
// long texts.
void lower_ascii(const char* from, std::size_t size, char* to) {
  const auto* in = reinterpret_cast<const unsigned char*>(from);
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = in[i];
    to[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
  }
}

}  // namespace

std::string ascii_lowercase(std::string_view text) {
  std::string out(text.size(), '\0');
  lower_ascii(text.data(), text.size(), out.data());
  return out;
}

bool ascii_lowercase_holds(std::string_view text, std::string_view needle) {
  constexpr std::size_t kBlock = 4096;
  if (needle.empty()) return true;
  if (needle.size() > kBlock / 2) return ascii_lowercase(text).find(needle) != std::string::npos;
  std::array<char, kBlock> block;
  // Each block after the first repeats the last needle.size() - 1 bytes of
  // the one before, so that a match across their edge is found.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = std::min(kBlock, text.size() - at);
    lower_ascii(text.data() + at, size, block.data());
    // glibc's memmem steps over a needle's frequent first byte far faster than find.
    if (::memmem(block.data(), size, needle.data(), needle.size()) != nullptr) return true;
    if (at + size == text.size()) break;
    at += size - (needle.size() - 1);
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

#include "domain/text/case_mapping.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cstdint>

namespace vurn::domain::text {

std::string ascii_lowercase(std::string_view text) {
  std::string out(text.size(), '\0');
  // Without a branch and through plain pointers, so that the compiler can
  // lower many bytes at once: search lowers long texts.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* to = out.data();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = in[i];
    to[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
  }
  return out;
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

/*
 * Turns an address text into a speakable name and puts it into the opening phrase before the
 * trimmed mail text. The name passes from display_name_of through the control-character filter and
 * the length cap; if nothing is left, the phrase without a name is used.
 */
#include "domain/mail_policy/spoken_intro.h"

#include "domain/content/utf8_text.h"
#include "domain/text/white_space.h"

namespace vurn::domain::mail_policy {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The sender name without control characters, at most 80 characters.
std::string spoken_sender(std::string_view from) {
  const std::string name = display_name_of(from);
  std::string out;
  std::size_t kept = 0;
  for (const content::Utf8Char& c : content::Utf8Chars(name)) {
    // Skipped before the cap is tested, so control characters do not count towards the 80.
    if (is_control(c.code_point)) continue;
    if (kept == kSpokenSenderMaxChars) break;
    // Copies whole characters by offset and size, so the cut never splits a UTF-8 sequence.
    out.append(name, c.offset, c.size);
    ++kept;
  }
  return out;
}

}  // namespace

std::string mail_spoken_intro(std::string_view language, std::string_view from, std::string_view text) {
  const std::string name = spoken_sender(from);
  const std::string_view body = text::trim_white_space(text);
  std::string out;
  if (language == "en") {
    out = name.empty() ? "An email says: " : "An email signed " + name + " says: ";
  } else {
    out = name.empty() ? "收到一封邮件，里面说：" : "收到署名 " + name + " 的邮件，里面说：";
  }
  out += body;
  return out;
}

std::string display_name_of(std::string_view address) {
  const std::string_view whole = text::trim_white_space(address);
  const auto open = address.find('<');
  if (open == std::string_view::npos) return std::string(whole);
  if (!text::trim_white_space_end(address.substr(open + 1)).ends_with('>')) return std::string(whole);
  std::string_view name = text::trim_white_space(address.substr(0, open));
  if (name.starts_with('"')) name.remove_prefix(1);
  if (name.ends_with('"')) name.remove_suffix(1);
  // With nothing before the bracket, or only a pair of quotes, the whole text serves as the name.
  if (name.empty()) return std::string(whole);
  return std::string(name);
}

}  // namespace vurn::domain::mail_policy

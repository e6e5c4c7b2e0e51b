#include "domain/sms_policy/sms_signature.h"

#include <iterator>

#include "domain/content/utf8_text.h"

namespace vurn::domain::sms_policy {
namespace {

constexpr std::size_t kMinNameChars = 2;
constexpr std::size_t kMaxNameChars = 24;

}  // namespace

std::optional<std::string> sms_signature(std::string_view text) {
  const std::string_view trimmed = content::trim(text);
  std::string_view open;
  std::string_view close;
  if (trimmed.starts_with("【")) {
    open = "【";
    close = "】";
  } else if (trimmed.starts_with("[")) {
    open = "[";
    close = "]";
  } else {
    return std::nullopt;
  }
  const std::size_t end = trimmed.find(close, open.size());
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view name = trimmed.substr(open.size(), end - open.size());
  const content::Utf8Chars chars(name);
  const auto count = static_cast<std::size_t>(std::distance(chars.begin(), chars.end()));
  if (count < kMinNameChars || count > kMaxNameChars) return std::nullopt;
  if (name.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return std::string(open) + std::string(name) + std::string(close);
}

}  // namespace vurn::domain::sms_policy

#include "domain/error_category.h"

#include <initializer_list>
#include <string>

#include "domain/text/case_mapping.h"

namespace vurn::domain {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string_view error_category(std::string_view error_text) {
  const std::string text = text::ascii_lowercase(error_text);
  if (contains_any(text, {"timeout", "timed out", "超时"})) return "timeout";
  if (contains_any(text, {"tls", "certificate"})) return "tls";
  if (contains_any(text, {"401", "authentication", "认证"})) return "authentication";
  if (contains_any(text, {"permission", "denied", "权限"})) return "permission";
  if (contains_any(text, {"sqlite", "database", "disk is full", "数据库"})) return "storage";
  if (contains_any(text, {"config", "配置"})) return "configuration";
  return "redacted_error";
}

}  // namespace vurn::domain

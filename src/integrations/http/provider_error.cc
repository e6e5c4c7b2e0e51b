#include "integrations/http/provider_error.h"

#include "domain/text/case_mapping.h"
#include "domain/text/unsigned_decimal.h"

#include <array>

namespace vurn::integrations {
namespace {

struct KindNames {
  std::string_view text;
  std::string_view display;
};

constexpr std::array<KindNames, 8> kKindNames{{
    {"timeout", "Timeout"},
    {"connection", "Connection"},
    {"rate_limited", "RateLimited"},
    {"unavailable", "Unavailable"},
    {"authentication", "Authentication"},
    {"configuration", "Configuration"},
    {"invalid_response", "InvalidResponse"},
    {"rejected", "Rejected"},
}};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string_view text_name(ProviderErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)].text; }

std::string_view display_name(ProviderErrorKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)].display;
}

ProviderError provider_error_from_text(std::string message) {
  const std::string lower = domain::text::ascii_lowercase(message);
  const bool configuration = contains(lower, "model is required") || contains(lower, "key is not configured") ||
                             contains(lower, "provider url") || contains(lower, "配置") ||
                             contains(lower, "密钥");
  return ProviderError{std::nullopt, std::move(message),
                       configuration ? ProviderErrorKind::Configuration : ProviderErrorKind::InvalidResponse};
}

ProviderFailure provider_error_user_text(std::string_view message) {
  constexpr std::string_view kHttp = "Provider returned HTTP ";
  std::string text;
  if (message == "Provider returned HTTP 401" || message == "Provider returned HTTP 403") {
    text = "AI服务认证失败，请检查密钥或权限";
  } else if (message == "Provider returned HTTP 429") {
    text = "AI服务额度不足或请求过频，请检查额度后重试";
  } else if (message.starts_with(kHttp) && message.size() > kHttp.size() && message[kHttp.size()] == '5') {
    text = "AI服务暂时不可用，请稍后重试";
  } else if (contains(message, "timed out")) {
    text = "AI服务请求超时，原文已保留";
  } else if (contains(message, "Could not connect to provider")) {
    text = kProviderUnreachableUserText;
  } else {
    text = std::string(message);
  }
  ProviderErrorKind kind = ProviderErrorKind::Configuration;
  if (contains(message, "HTTP 401") || contains(message, "HTTP 403")) {
    kind = ProviderErrorKind::Authentication;
  } else if (contains(message, "HTTP 429")) {
    kind = ProviderErrorKind::RateLimited;
  } else if (contains(message, "HTTP 5")) {
    kind = ProviderErrorKind::Unavailable;
  } else if (contains(message, "timed out")) {
    kind = ProviderErrorKind::Timeout;
  } else if (contains(message, "Could not connect")) {
    kind = ProviderErrorKind::Connection;
  }
  return ProviderFailure{ProviderError{std::nullopt, text, kind}, text, false};
}

ProviderErrorKind kind_of_http_status(unsigned status) {
  switch (status) {
    case 429: return ProviderErrorKind::RateLimited;
    case 408:
    case 425: return ProviderErrorKind::Unavailable;
    case 401:
    case 403: return ProviderErrorKind::Authentication;
    default: break;
  }
  if (status >= 500 && status <= 599) return ProviderErrorKind::Unavailable;
  return ProviderErrorKind::Configuration;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  }
  return domain::text::parse_unsigned_decimal(value);
}

bool is_transient_failure(ProviderErrorKind kind) {
  switch (kind) {
    case ProviderErrorKind::Timeout:
    case ProviderErrorKind::Connection:
    case ProviderErrorKind::RateLimited:
    case ProviderErrorKind::Unavailable:
    case ProviderErrorKind::InvalidResponse: return true;
    default: return false;
  }
}

}  // namespace vurn::integrations

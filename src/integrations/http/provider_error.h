#pragma once
// The failure value of every AI and speech provider request: a kind that
// tells callers what to do next (fall back, retry later, ask for a new key),
// an English message for logs and user texts, and the provider's Retry-After.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::integrations {

// A request that never reached the provider, and one that took too long:
// fixed texts, free of any address or key.
inline constexpr const char* kProviderUnreachableText =
    "Could not connect to provider; check its URL and network connection";
inline constexpr const char* kProviderUnreachableUserText = "无法连接AI服务，请检查地址和网络";
inline constexpr const char* kProviderTimedOutText = "Provider request timed out";

enum class ProviderErrorKind : std::uint8_t {
  Timeout,
  Connection,
  RateLimited,
  Unavailable,
  Authentication,
  Configuration,
  InvalidResponse,
  Rejected,
};

// "timeout", "connection", "rate_limited", ...
std::string_view text_name(ProviderErrorKind kind);
// "Timeout", "Connection", "RateLimited", ...
std::string_view display_name(ProviderErrorKind kind);

struct ProviderError {
  std::optional<std::uint64_t> retry_after;  // seconds; HTTP status failures only
  std::string message;
  ProviderErrorKind kind = ProviderErrorKind::Configuration;

  friend bool operator==(const ProviderError&, const ProviderError&) = default;
};

// A classification request's failure: the error, the text shown to the user
// and whether the answer itself failed its checks.
struct ProviderFailure {
  ProviderError error;
  std::string text;
  bool answer_unusable = false;

  friend bool operator==(const ProviderFailure&, const ProviderFailure&) = default;
};

// Timeout, Connection, RateLimited, Unavailable and InvalidResponse: failures
// that another service, or a later call, may not share.
bool is_transient_failure(ProviderErrorKind kind);

// A plain failure text as a failure value: Configuration for configuration
// texts (missing model or key, provider URL), InvalidResponse otherwise.
ProviderError provider_error_from_text(std::string message);

// The Chinese text shown to the user for a failure message, with its kind.
ProviderFailure provider_error_user_text(std::string_view message);

// The kind of a non-success HTTP status.
ProviderErrorKind kind_of_http_status(unsigned status);

// A Retry-After value in whole seconds ("120", "+30"); none for an HTTP date,
// a negative or empty value, or one that does not fit in 64 bits.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

}  // namespace vurn::integrations

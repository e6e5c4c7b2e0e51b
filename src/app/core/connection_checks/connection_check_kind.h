#pragma once
// ConnectionCheckKind: what a "test_connection" action tests, named by its
// text in the request's "kind". A text outside the table is answered with
// the unknown-kind error.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "domain/json/record.h"

namespace vurn::app::core {

enum class ConnectionCheckKind : std::uint8_t {
  mail,              // the login of one stored mail source
  summary,           // the primary summary service with its fallback
  summary_fallback,  // the fallback summary service alone
  minimax,           // MiniMax speech on the configured endpoint
  minimax_cn,        // MiniMax speech on a named site
  minimax_global,
  minimax_original,
  tts_openai,  // OpenAI speech
};

struct ConnectionCheckKindTraits {
  ConnectionCheckKind kind;
  std::string_view text;  // as the request names it
  std::string_view site;  // the MiniMax site a site test names; empty for the rest
};

// One row per kind, in declaration order.
const ConnectionCheckKindTraits& traits_of(ConnectionCheckKind kind);

// The accepted texts, in declaration order.
std::span<const domain::json::EnumName<ConnectionCheckKind>> connection_check_kind_texts();

// The kind a request's text names; none for a text outside the table.
std::optional<ConnectionCheckKind> connection_check_kind_of(std::string_view text);

}  // namespace vurn::app::core

template <>
struct vurn::domain::json::Enum<vurn::app::core::ConnectionCheckKind> {
  static std::span<const EnumName<app::core::ConnectionCheckKind>> names() {
    return app::core::connection_check_kind_texts();
  }
};

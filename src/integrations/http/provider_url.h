#pragma once
// The request URL of a provider endpoint: a configured base URL, checked, with
// the endpoint path appended unless the base already ends with it.
//
//   validate_provider_url("https://api.example.com", "chat/completions")
//     -> "https://api.example.com/v1/chat/completions"

#include "domain/error.h"

#include <string>
#include <string_view>

namespace vurn::integrations {

// The hosts a plain http provider URL may name: "localhost", "127.0.0.1",
// "[::1]" (and "::1").
bool is_local_provider_host(std::string_view host);

// Plain http only for "localhost", "127.0.0.1" and "[::1]". The English
// failure texts never repeat the URL.
Result<std::string> validate_provider_url(std::string_view base_url, std::string_view endpoint_path);

}  // namespace vurn::integrations

/*
 * Turns a configured base URL into the request URL of an endpoint. The base is trimmed and parsed,
 * then rejected unless it has a host, an allowed scheme and neither credentials nor a fragment.
 * Only then is the endpoint path compared with the base path and, if needed, appended segment by
 * segment.
 */
#include "integrations/http/provider_url.h"

#include "domain/text/white_space.h"
#include "domain/url/url.h"

#include <vector>

namespace vurn::integrations {
namespace {

std::string joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

}  // namespace

bool is_local_provider_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

Result<std::string> validate_provider_url(std::string_view base_url, std::string_view endpoint_path) {
  auto url = domain::url::parse_url(domain::text::trim_white_space(base_url));
  if (!url || !url->has_host() || url->opaque_path) return fail("Provider URL is invalid");
  if (url->scheme != "https" && !(url->scheme == "http" && is_local_provider_host(url->host_text()))) {
    return fail("Provider URL requires HTTPS, except for a local development server");
  }
  if (url->has_credentials() || url->fragment) {
    return fail("Provider URL cannot contain credentials or a fragment");
  }
  std::vector<std::string> trimmed = url->path;
  while (!trimmed.empty() && trimmed.back().empty()) trimmed.pop_back();
  // Returns the URL with its path as configured, since the trimming above changed only a copy.
  if (joined(trimmed).ends_with(endpoint_path)) return url->href();
  // Only a base without a path gets "v1"; "/api" becomes "/api/chat/completions".
  if (trimmed.empty()) trimmed.push_back("v1");
  std::string_view rest = endpoint_path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    trimmed.emplace_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  url->path = std::move(trimmed);
  return url->href();
}

}  // namespace vurn::integrations

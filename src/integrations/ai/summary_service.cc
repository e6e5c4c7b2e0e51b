/*
 * Turns the summary settings and a credential lookup into a service configuration, a lone fallback
 * service or a fingerprint. The primary service is checked in the order model, origin, key, and
 * the first failure ends the call; a fallback that cannot be used is dropped there without a
 * message, while resolve_fallback_service reports the reason. Both take the fallback through the
 * same steps: fallback_route picks address, model and slot, route_origin finds the origin its key
 * belongs to, and check_key_origin holds the address against it.
 */
#include "integrations/ai/summary_service.h"

#include <cstdio>

#include "domain/content/utf8_text.h"
#include "domain/operation/fingerprint.h"
#include "domain/url/url_origin.h"

namespace vurn::integrations {
namespace {

using domain::model::FallbackService;
using domain::model::Settings;
using domain::model::SummarySettings;

// check_key_origin compares these labels as text; a label equal to neither gets a composed message
// instead of one of the header's constants.
constexpr std::string_view kPrimaryLabel = "AI 摘要";
constexpr std::string_view kFallbackLabel = "回退模型";
constexpr std::string_view kPrimarySlot = "summary";
constexpr std::string_view kFallbackSlot = "summary_fallback";

std::string trimmed(std::string_view text) { return std::string(domain::content::trim(text)); }

ProviderError configuration_error(std::string message) {
  return ProviderError{std::nullopt, std::move(message), ProviderErrorKind::Configuration};
}

// The non-blank key of a slot; an error or a blank value counts as none.
std::optional<std::string> present_key(const CredentialLookup& credentials, std::string_view slot) {
  auto key = credentials(slot);
  if (!key || !*key || domain::content::trim(**key).empty()) return std::nullopt;
  // Only the blank test trims. The key is returned as stored, so a space around it changes the
  // fingerprint.
  return std::move(**key);
}

// None when unset, Some("…") with the value escaped.
std::string optional_text(const std::optional<std::string>& value) {
  // An unset value and an empty one stay distinct in the fingerprint: None against Some("").
  if (!value) return "None";
  std::string out = "Some(\"";
  // Unsigned, so that the bytes of UTF-8 characters, 0x80 and up, are copied as they are; where
  // char is signed they would be negative and fall into the control branch.
  for (unsigned char c : *value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\")";
}

// Puts only a digest of the key into the joined text; a missing key gives an empty part.
std::string key_digest(const std::optional<std::string>& key) {
  return key ? domain::operation::sha256_hex(*key) : std::string();
}

std::string fingerprint_of(const Settings& settings, const std::optional<std::string>& primary_key,
                           const std::optional<std::string>& fallback_key) {
  const SummarySettings& s = settings.summary;
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  // The order and form of the parts belong to the fingerprint: changing either gives the same
  // settings a new value. Addresses and models are trimmed, so outer spaces there do not count.
  // The fallback's parts count even while the fallback is off.
  const std::string parts[] = {
      settings.output_language,
      trimmed(s.base_url),
      trimmed(s.model),
      s.style,
      std::to_string(s.context_tokens),
      optional_text(s.credential_origin),
      flag(s.fallback_enabled),
      trimmed(s.fallback_base_url),
      trimmed(s.fallback_model),
      flag(s.fallback_reuse_key),
      optional_text(s.fallback_credential_origin),
      key_digest(primary_key),
      key_digest(fallback_key),
  };
  std::string joined;
  for (const std::string& part : parts) {
    // The address tells the first part apart, since several parts may hold equal text.
    if (&part != &parts[0]) joined += '|';
    joined += part;
  }
  return domain::operation::sha256_hex(joined);
}

// The origin the route's key was saved for: its slot's stored origin; a
// reused primary key without one belongs to the primary address.
std::optional<std::string> route_origin(const SummarySettings& summary, const FallbackRoute& route) {
  auto stored = credential_origin_for(summary, route.slot);
  // With a reused key, the primary on host A and the fallback on host B, this yields A's origin,
  // and check_key_origin then refuses B.
  if (stored || route.slot != kPrimarySlot) return stored;
  return domain::url::url_origin(summary.base_url);
}

FallbackService fallback_service(const SummarySettings& summary, const FallbackRoute& route, std::string key) {
  FallbackService service{summary, std::move(key)};
  service.summary.base_url = route.base_url;
  service.summary.model = route.model;
  // The copy leads to no further fallback, since fallback_route returns none for it. Fields not
  // set here, such as style and context_tokens, stay those of the primary.
  service.summary.fallback_enabled = false;
  return service;
}

}  // namespace

std::optional<FallbackRoute> fallback_route(const SummarySettings& summary) {
  if (!summary.fallback_enabled) return std::nullopt;
  std::string model = trimmed(summary.fallback_model);
  if (model.empty()) return std::nullopt;
  return FallbackRoute{domain::model::effective_fallback_base_url(summary), std::move(model),
                       std::string(summary.fallback_reuse_key ? kPrimarySlot : kFallbackSlot)};
}

std::optional<std::string> credential_origin_for(const SummarySettings& summary, std::string_view slot) {
  // A slot name that is neither of the two yields no origin.
  const std::optional<std::string>* stored = slot == kPrimarySlot    ? &summary.credential_origin
                                             : slot == kFallbackSlot ? &summary.fallback_credential_origin
                                                                     : nullptr;
  if (stored == nullptr || !*stored) return std::nullopt;
  std::string origin = trimmed(**stored);
  if (origin.empty()) return std::nullopt;
  return origin;
}

std::expected<void, ProviderError> check_key_origin(const std::optional<std::string>& stored_origin,
                                                    std::string_view url, std::string_view label) {
  if (!stored_origin) return {};
  const std::string expected = trimmed(*stored_origin);
  if (expected.empty()) return {};
  const auto origin = domain::url::url_origin(url);
  const bool primary = label == kPrimaryLabel;
  if (!origin) {
    return std::unexpected(configuration_error(primary                   ? kSummaryUrlInvalidText
                                               : label == kFallbackLabel ? kFallbackUrlInvalidText
                                                                         : std::string(label) + "服务地址无效"));
  }
  // An exact text comparison, so the stored origin has to be in the form url_origin produces.
  if (expected != *origin) {
    return std::unexpected(configuration_error(
        primary                   ? kSummaryUrlMovedText
        : label == kFallbackLabel ? kFallbackUrlMovedText
                                  : std::string(label) + "服务地址已更换，请重新保存新地址对应的 API Key"));
  }
  return {};
}

std::expected<domain::model::SummaryServiceConfig, ProviderError> summary_service_config(
    const Settings& settings, const CredentialLookup& credentials) {
  const SummarySettings& s = settings.summary;
  if (domain::content::trim(s.model).empty()) {
    return std::unexpected(provider_error_from_text(kSummaryModelRequiredText));
  }
  // Tested before the lookup is called, so a moved address is reported even when the key is
  // missing as well.
  if (auto checked = check_key_origin(credential_origin_for(s, kPrimarySlot), s.base_url, kPrimaryLabel);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto read = credentials(kPrimarySlot);
  if (!read) return std::unexpected(provider_error_from_text(read.error().message()));
  if (!*read || domain::content::trim(**read).empty()) {
    return std::unexpected(provider_error_from_text(kSummaryKeyMissingText));
  }
  std::string key = std::move(**read);
  // Read even when the fallback is off or reuses the primary key, because the fingerprint covers
  // it.
  const auto fallback_key = present_key(credentials, kFallbackSlot);

  domain::model::SummaryServiceConfig config;
  if (auto route = fallback_route(s)) {
    // Only success matters here; the error text is dropped and the primary service still resolves.
    const bool origin_ok = check_key_origin(route_origin(s, *route), route->base_url, kFallbackLabel).has_value();
    const std::optional<std::string> route_key = route->slot == kPrimarySlot ? std::optional<std::string>(key)
                                                                             : fallback_key;
    if (origin_ok && route_key) config.fallback = fallback_service(s, *route, *route_key);
  }
  // Has to come before the key is moved into the config below, or the digest would be taken of a
  // moved-from string.
  config.fingerprint = fingerprint_of(settings, key, fallback_key);
  config.summary = s;
  config.output_language = settings.output_language;
  config.api_key = std::move(key);
  return config;
}

// Equals the fingerprint in summary_service_config's result for the same settings and keys, as
// both digest the keys untrimmed.
std::string summary_service_fingerprint(const Settings& settings, const CredentialLookup& credentials) {
  return fingerprint_of(settings, present_key(credentials, kPrimarySlot), present_key(credentials, kFallbackSlot));
}

Result<FallbackService> resolve_fallback_service(const SummarySettings& summary,
                                                 const CredentialLookup& credentials) {
  auto route = fallback_route(summary);
  if (!route) return fail(kFallbackOffText);
  if (auto checked = check_key_origin(route_origin(summary, *route), route->base_url, kFallbackLabel); !checked) {
    return fail(checked.error().message);
  }
  auto read = credentials(route->slot);
  if (!read) return std::unexpected(read.error());
  if (*read && !domain::content::trim(**read).empty()) return fallback_service(summary, *route, std::move(**read));
  // The two texts tell the user which key to enter: with reuse on, the primary one.
  if (route->slot == kPrimarySlot) return fail(kFallbackReusedKeyMissingText);
  return fail(kFallbackKeyMissingText);
}

}  // namespace vurn::integrations

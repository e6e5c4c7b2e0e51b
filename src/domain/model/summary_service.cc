#include "domain/model/summary_service.h"

#include "domain/content/utf8_text.h"
#include "domain/operation/fingerprint.h"
#include "domain/url/url_origin.h"

namespace vurn::domain::model {
namespace {

constexpr std::string_view kPrimaryLabel = "AI 摘要";

std::optional<std::string> present_key(const CredentialLookup& credentials,
                                       std::string_view slot) {
  auto key = credentials(slot);
  if (!key || content::trim(*key).empty()) return std::nullopt;
  return key;
}

// The trimmed origin text, or nothing when it is absent or blank.
std::optional<std::string> recorded(const std::optional<std::string>& origin) {
  if (!origin) return std::nullopt;
  const std::string_view trimmed = content::trim(*origin);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Nothing when `base_url` has exactly the origin `expected`.
std::optional<std::string> origin_problem(std::string_view label, std::string_view base_url,
                                          std::string_view expected) {
  const auto origin = url::url_origin(base_url);
  if (!origin) return std::string(label) + "服务地址无效";
  if (content::trim(*origin) != expected) {
    return std::string(label) + "服务地址已更换，请重新保存新地址对应的 API Key";
  }
  return std::nullopt;
}

std::string signature_of(const Settings& settings, const std::string& primary_key,
                         const std::optional<std::string>& fallback_key) {
  const SummarySettings& s = settings.summary;
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  const std::string parts[] = {
      settings.output_language,
      std::string(content::trim(s.base_url)),
      std::string(content::trim(s.model)),
      s.style,
      std::to_string(s.context_tokens),
      s.credential_origin.value_or(""),
      flag(s.fallback_enabled),
      std::string(content::trim(s.fallback_base_url)),
      std::string(content::trim(s.fallback_model)),
      flag(s.fallback_reuse_key),
      s.fallback_credential_origin.value_or(""),
      operation::sha256_hex(primary_key),
      fallback_key ? operation::sha256_hex(*fallback_key) : std::string(),
  };
  std::string joined;
  for (const std::string& part : parts) {
    if (&part != &parts[0]) joined += '|';
    joined += part;
  }
  return operation::sha256_hex(joined);
}

}  // namespace

Result<SummaryServiceConfig> summary_service_config(const Settings& settings,
                                                    const CredentialLookup& credentials) {
  const SummarySettings& s = settings.summary;
  SummaryServiceConfig config;
  SummaryService& primary = config.primary;
  primary.model = std::string(content::trim(s.model));
  if (primary.model.empty()) return fail("Summary model is required");
  primary.base_url = std::string(content::trim(s.base_url));
  primary.style = s.style;
  primary.context_tokens = s.context_tokens;
  const auto primary_origin = recorded(s.credential_origin);
  if (primary_origin) {
    if (auto problem = origin_problem(kPrimaryLabel, primary.base_url, *primary_origin)) {
      return fail(*problem);
    }
  }
  auto primary_key = present_key(credentials, "summary");
  if (!primary_key) return fail("Summary API key is not configured");
  primary.api_key = *primary_key;
  const auto fallback_key = present_key(credentials, "summary_fallback");

  const std::string_view fallback_model = content::trim(s.fallback_model);
  if (s.fallback_enabled && !fallback_model.empty()) {
    SummaryService fallback = primary;
    fallback.model = std::string(fallback_model);
    const std::string_view fallback_base = content::trim(s.fallback_base_url);
    if (!fallback_base.empty()) fallback.base_url = std::string(fallback_base);
    std::optional<std::string> key;
    std::optional<std::string> expected;
    if (s.fallback_reuse_key) {
      key = primary_key;
      expected = primary_origin ? primary_origin : url::url_origin(primary.base_url);
      // Without an origin of its own the primary address binds nothing a
      // fallback could match.
      if (!expected) key.reset();
    } else {
      key = fallback_key;
      expected = recorded(s.fallback_credential_origin);
    }
    const bool origin_ok =
        !expected || !origin_problem("回退模型", fallback.base_url, *expected).has_value();
    if (key && origin_ok) {
      fallback.api_key = *key;
      config.fallback = std::move(fallback);
    }
  }
  config.signature = signature_of(settings, *primary_key, fallback_key);
  return config;
}

}  // namespace vurn::domain::model

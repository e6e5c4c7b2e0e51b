/*
 * Checks how stored settings and keys become a usable summary service, with an optional fallback,
 * and how a fingerprint tells two setups apart. Keys stands in for the credential store and
 * with_summary builds the settings; both go to summary_service_config, which reports an error or
 * returns the configuration. A key is tied to the origin it was saved for, so a changed address
 * makes it unusable. Problems with the fallback don't fail the primary service, so the tests call
 * resolve_fallback_service to learn the reason.
 */
#include "integrations/ai/summary_service.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vurn::integrations {
namespace {

using domain::model::Settings;
using domain::model::SummaryServiceConfig;

constexpr const char* kMoved = "AI 摘要服务地址已更换，请重新保存新地址对应的 API Key";

// An in-memory credential store. The function returned by lookup holds a pointer to this object,
// so the object must outlive it, and later changes to stored or failing_slot are seen by it.
struct Keys {
  std::map<std::string, std::string, std::less<>> stored{{"summary", "sk-primary"}};
  std::string failing_slot;  // reads of this slot fail with the store's text
  CredentialLookup lookup() const {
    // Three results must stay distinct: an error when the store can't be read, an empty optional
    // when no key is saved, and the key itself. The callers treat the first two differently.
    return [this](std::string_view slot) -> Result<std::optional<std::string>> {
      if (slot == failing_slot) return fail("未知凭据类型");
      // The map's std::less<> comparator allows this search by string_view without building a
      // std::string.
      auto it = stored.find(slot);
      if (it == stored.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
  }
};

// The model name is padded with blanks on purpose, so that PrimaryRequirements can tell the stored
// value from the trimmed one.
Settings with_summary(std::string base_url, std::optional<std::string> origin) {
  Settings s;
  s.summary.model = " gpt-x ";
  s.summary.base_url = std::move(base_url);
  s.summary.credential_origin = std::move(origin);
  return s;
}

std::string outcome(const std::expected<SummaryServiceConfig, ProviderError>& r) {
  return r ? std::string("ok") : r.error().message;
}

// A second overload is needed because this error type gives its message through a function, while
// ProviderError has it as a field.
std::string outcome(const Result<domain::model::FallbackService>& r) {
  return r ? std::string("ok") : r.error().message();
}

TEST(SummaryServiceTest, KeyStaysWithItsOrigin) {
  struct Case {
    const char* base_url;
    const char* origin;
    std::string expected;
  } cases[] = {
      {"https://api.example.com/v1", "https://api.example.com", "ok"},
      {" HTTPS://API.Example.COM:443/v1 ", "https://api.example.com", "ok"},  // default port, case
      {"http://api.example.com:80/v1", "http://api.example.com", "ok"},
      {"https://api.example.com:8443/v1", "https://api.example.com", kMoved},
      {"https://api.example.com:8443/v1", "https://api.example.com:8443", "ok"},
      {"http://api.example.com/v1", "https://api.example.com", kMoved},
      {"https://user:pw@api.example.com/v1", "https://api.example.com", "ok"},  // userinfo is no part
      {"https://bücher.example/v1", "https://xn--bcher-kva.example", "ok"},     // IDNA
      {"http://127.1:8080/v1", "http://127.0.0.1:8080", "ok"},                   // IPv4 shorthand
      {"http://0x7f.0.0.1/v1", "http://127.0.0.1", "ok"},
      {"http://[0:0::1]:9000/v1", "http://[::1]:9000", "ok"},                    // IPv6
      {"https://evil.example/v1", " https://api.example.com ", kMoved},
      {"ftp://api.example.com/v1", "https://api.example.com", "AI 摘要服务地址无效"},
      {"not a url", "https://api.example.com", "AI 摘要服务地址无效"},
      {"anything", "  ", "ok"},  // a blank origin checks nothing
  };
  Keys keys;
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(summary_service_config(with_summary(c.base_url, c.origin), keys.lookup())),
              c.expected)
        << c.base_url << " / " << c.origin;
  }
}

TEST(SummaryServiceTest, PrimaryRequirements) {
  Keys keys;
  Settings s = with_summary(" https://api.example.com/v1 ", std::nullopt);
  auto config = summary_service_config(s, keys.lookup());
  ASSERT_TRUE(config) << outcome(config);
  // The configuration keeps the settings untrimmed, blanks included. Trimming happens in
  // primary_endpoint, which is why the address and model are compared again below without their
  // blanks.
  EXPECT_EQ(config->summary, s.summary);  // as stored
  EXPECT_EQ(config->output_language, s.output_language);
  EXPECT_EQ(config->api_key, "sk-primary");
  EXPECT_FALSE(config->fallback);
  EXPECT_EQ(config->fingerprint.size(), 64U);
  // The fingerprint in the configuration must equal the one computed separately, or a comparison
  // between the two would report a change that never happened.
  EXPECT_EQ(config->fingerprint, summary_service_fingerprint(s, keys.lookup()));
  const auto endpoint = domain::model::primary_endpoint(*config);
  EXPECT_EQ(endpoint.base_url, "https://api.example.com/v1");
  EXPECT_EQ(endpoint.model, "gpt-x");
  EXPECT_EQ(endpoint.context_tokens, 16384U);

  struct Case {
    const char* model;
    const char* key;           // nullptr: none stored
    const char* failing_slot;  // the credential store fails for this slot
    std::string expected;
    ProviderErrorKind kind;
  } cases[] = {
      {"  ", "sk", "summary", "Summary model is required", ProviderErrorKind::Configuration},  // key not read
      {"m", " ", "", "Summary API key is not configured", ProviderErrorKind::Configuration},
      {"m", nullptr, "", "Summary API key is not configured", ProviderErrorKind::Configuration},
      {"m", "sk", "summary", "未知凭据类型", ProviderErrorKind::InvalidResponse},
      {"m", "sk", "summary_fallback", "ok", ProviderErrorKind::Configuration},  // fallback key errors drop it
  };
  for (const Case& c : cases) {
    Keys k;
    k.stored.clear();
    if (c.key != nullptr) k.stored["summary"] = c.key;
    k.failing_slot = c.failing_slot;
    s.summary.model = c.model;
    auto got = summary_service_config(s, k.lookup());
    EXPECT_EQ(outcome(got), c.expected) << c.model;
    // The kind is compared for failures alone, so the value in the "ok" row is just a filler.
    if (!got) {
      EXPECT_EQ(got.error().kind, c.kind) << c.model;
    }
  }
}

TEST(SummaryServiceTest, Fallback) {
  Keys keys;
  keys.stored["summary_fallback"] = "sk-fallback";
  Settings s = with_summary("https://api.example.com/v1", std::nullopt);
  s.summary.fallback_enabled = true;
  s.summary.fallback_model = " small ";

  // Reusing the primary key: same origin as the primary address.
  auto config = summary_service_config(s, keys.lookup());
  // No fallback address or key is set up as its own here, so the fallback takes over the primary
  // address and the primary key, although a separate fallback key is stored.
  ASSERT_TRUE(config && config->fallback);
  EXPECT_EQ(config->fallback->summary.base_url, "https://api.example.com/v1");
  EXPECT_EQ(config->fallback->summary.model, "small");
  // The fallback's own settings have the fallback switched off, so it can't lead on to another
  // one.
  EXPECT_FALSE(config->fallback->summary.fallback_enabled);
  EXPECT_EQ(config->fallback->api_key, "sk-primary");
  EXPECT_TRUE(resolve_fallback_service(s.summary, keys.lookup()));

  // A reused key goes nowhere but its own origin.
  s.summary.fallback_base_url = "https://other.example/v1";
  // The same mismatch shows up in two ways: the configuration still succeeds but has no fallback,
  // while resolving the fallback directly returns the reason.
  config = summary_service_config(s, keys.lookup());
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->fallback);
  EXPECT_EQ(outcome(resolve_fallback_service(s.summary, keys.lookup())),
            "回退模型服务地址已更换，请重新保存新地址对应的 API Key");

  // Its own key: checked only against its own recorded origin.
  s.summary.fallback_reuse_key = false;
  config = summary_service_config(s, keys.lookup());
  ASSERT_TRUE(config && config->fallback);
  EXPECT_EQ(config->fallback->api_key, "sk-fallback");
  EXPECT_EQ(config->fallback->summary.base_url, "https://other.example/v1");
  // The address stays at other.example while the recorded origin names third.example, so the
  // fallback's own key is now withheld. Before this no origin was recorded and the key was
  // accepted.
  s.summary.fallback_credential_origin = "https://third.example";
  config = summary_service_config(s, keys.lookup());
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->fallback);
  // The recorded origin is made to match again before the key is erased, which leaves the missing
  // key as the one cause of the failure.
  s.summary.fallback_credential_origin = "https://other.example";
  keys.stored.erase("summary_fallback");
  config = summary_service_config(s, keys.lookup());
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->fallback);
  EXPECT_EQ(outcome(resolve_fallback_service(s.summary, keys.lookup())), "回退模型 API Key 尚未配置");

  s.summary.fallback_reuse_key = true;
  s.summary.fallback_base_url = "";
  keys.stored.erase("summary");
  // Just the direct call is made here, since summary_service_config would already fail for lack of
  // the primary key.
  EXPECT_EQ(outcome(resolve_fallback_service(s.summary, keys.lookup())),
            "主 AI 摘要 API Key 尚未配置，无法复用给回退模型");

  s.summary.fallback_enabled = false;
  // The primary key is put back first, because the next line reads the configuration without
  // testing it for an error.
  keys.stored["summary"] = "sk-primary";
  EXPECT_FALSE(summary_service_config(s, keys.lookup())->fallback);
  EXPECT_EQ(outcome(resolve_fallback_service(s.summary, keys.lookup())), "请先开启回退模型并填写模型标识");
  // A blank model name gives the same error text as a disabled fallback, so this text can't tell
  // the two apart.
  s.summary.fallback_enabled = true;
  s.summary.fallback_model = "  ";
  EXPECT_EQ(outcome(resolve_fallback_service(s.summary, keys.lookup())), "请先开启回退模型并填写模型标识");
}

TEST(SummaryServiceTest, FingerprintFollowsEveryPart) {
  Keys keys;
  const Settings s = with_summary("https://api.example.com/v1", std::nullopt);
  const std::string base = summary_service_fingerprint(s, keys.lookup());
  // Equal input must give an equal fingerprint, and the key must not be readable in it.
  EXPECT_EQ(summary_service_fingerprint(s, keys.lookup()), base);
  EXPECT_EQ(base.find("sk-primary"), std::string::npos);

  const std::function<void(Settings&)> changes[] = {
      [](Settings& o) { o.output_language = "en"; },
      [](Settings& o) { o.summary.style = "concise"; },
      [](Settings& o) { o.summary.context_tokens = 8192; },
      [](Settings& o) { o.summary.fallback_reuse_key = false; },
      [](Settings& o) { o.summary.credential_origin = ""; },  // set but empty is not unset
      [](Settings& o) { o.summary.fallback_credential_origin = "https://api.example.com"; },
      [](Settings& o) { o.summary.fallback_model = "small"; },  // fallback off, still counted
  };
  for (const auto& change : changes) {
    // Each change is made to a new copy of the settings, so a differing fingerprint comes from
    // that one field and not from those changed before it.
    Settings other = s;
    change(other);
    EXPECT_NE(summary_service_fingerprint(other, keys.lookup()), base);
  }
  Keys rotated;
  rotated.stored["summary"] = "sk-new";
  EXPECT_NE(summary_service_fingerprint(s, rotated.lookup()), base);
  rotated = keys;
  rotated.stored["summary_fallback"] = "sk-f";  // a new fallback key while the fallback is off
  EXPECT_NE(summary_service_fingerprint(s, rotated.lookup()), base);
  rotated = keys;
  // The base setup has no fallback key either, so a failed read treated as "none" has to give the
  // same fingerprint as the base.
  rotated.failing_slot = "summary_fallback";  // an unreadable key counts as none
  EXPECT_EQ(summary_service_fingerprint(s, rotated.lookup()), base);
}

}  // namespace
}  // namespace vurn::integrations

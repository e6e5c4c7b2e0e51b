/*
 * Checks how summary settings and stored keys become a service configuration, and how calendar
 * links are normalised. summary_service_config takes the settings and a lookup function, and
 * returns a primary service, an optional fallback and a signature, or an error. A saved key is
 * tied to the origin it was entered for, meaning scheme, host and port. A mismatch on the primary
 * is an error, while a fallback that cannot be used is dropped and the primary still works.
 */
#include "domain/model/summary_service.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "domain/model/calendar_ics_url.h"

namespace vurn::domain::model {
namespace {

constexpr const char* kMoved = "AI 摘要服务地址已更换，请重新保存新地址对应的 API Key";

// Key store in memory, holding a primary key from the start. std::less<> lets find take a
// string_view without building a string.
struct Keys {
  std::map<std::string, std::string, std::less<>> stored{{"summary", "sk-primary"}};
  CredentialLookup lookup() const {
    // Captures this, so the Keys object has to outlive the returned function. The map is read at
    // call time.
    return [this](std::string_view slot) -> std::optional<std::string> {
      auto it = stored.find(slot);
      if (it == stored.end()) return std::nullopt;
      return it->second;
    };
  }
};

// The spaces around the model name are there to be trimmed, which PrimaryRequirements checks.
Settings with_summary(std::string base_url, std::optional<std::string> origin) {
  Settings s;
  s.summary.model = " gpt-x ";
  s.summary.base_url = std::move(base_url);
  s.summary.credential_origin = std::move(origin);
  return s;
}

std::string outcome(const Result<SummaryServiceConfig>& r) {
  return r ? std::string("ok") : r.error().message();
}

TEST(SummaryServiceTest, KeyStaysWithItsOrigin) {
  // An address is normalised before the comparison, so port 443 on https equals no port, while
  // 8443 or a change from https to http counts as moved. An address that cannot be used gets its
  // own text instead. With a blank origin nothing is compared, and even "anything" passes.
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
  Settings s = with_summary("https://api.example.com/v1", std::nullopt);
  auto config = summary_service_config(s, keys.lookup());
  ASSERT_TRUE(config) << outcome(config);
  EXPECT_EQ(config->primary.model, "gpt-x");
  EXPECT_EQ(config->primary.api_key, "sk-primary");
  // Nothing here sets the context budget, so 16384 is what a plain Settings gives.
  EXPECT_EQ(config->primary.context_tokens, 16384U);
  EXPECT_FALSE(config->fallback);
  EXPECT_EQ(config->signature.size(), 64U);
  // The signature depends on the key but must not contain it in readable form.
  EXPECT_EQ(config->signature.find("sk-primary"), std::string::npos);

  s.summary.model = "  ";
  EXPECT_EQ(outcome(summary_service_config(s, keys.lookup())), "Summary model is required");
  s.summary.model = "m";
  // A stored key that is only blank counts as missing.
  keys.stored["summary"] = " ";
  EXPECT_EQ(outcome(summary_service_config(s, keys.lookup())), "Summary API key is not configured");
}

TEST(SummaryServiceTest, Fallback) {
  Keys keys;
  keys.stored["summary_fallback"] = "sk-fallback";
  Settings s = with_summary("https://api.example.com/v1", std::nullopt);
  s.summary.fallback_enabled = true;
  s.summary.fallback_model = " small ";

  // Reusing the primary key: same origin as the primary address.
  auto config = summary_service_config(s, keys.lookup());
  // The fallback address is not set here, so the primary one is used. The primary key is chosen
  // although the fallback slot holds its own, because reuse is on in a plain Settings.
  ASSERT_TRUE(config && config->fallback);
  EXPECT_EQ(config->fallback->base_url, "https://api.example.com/v1");
  EXPECT_EQ(config->fallback->model, "small");
  EXPECT_EQ(config->fallback->api_key, "sk-primary");
  // The primary key may not go to another origin, so the fallback is dropped without an error.
  s.summary.fallback_base_url = "https://other.example/v1";
  config = summary_service_config(s, keys.lookup());
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->fallback);

  // Its own key: checked only against its own recorded origin.
  s.summary.fallback_reuse_key = false;
  config = summary_service_config(s, keys.lookup());
  ASSERT_TRUE(config && config->fallback);
  EXPECT_EQ(config->fallback->api_key, "sk-fallback");
  EXPECT_EQ(config->fallback->base_url, "https://other.example/v1");
  s.summary.fallback_credential_origin = "https://third.example";
  config = summary_service_config(s, keys.lookup());
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->fallback);
  // The origin matches again, so the erased key is the only reason left for dropping the fallback.
  s.summary.fallback_credential_origin = "https://other.example";
  keys.stored.erase("summary_fallback");
  config = summary_service_config(s, keys.lookup());
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->fallback);

  s.summary.fallback_enabled = false;
  // Puts the key back, which leaves the switch as the only reason for having no fallback.
  keys.stored["summary_fallback"] = "sk-fallback";
  EXPECT_FALSE(summary_service_config(s, keys.lookup())->fallback);
}

// The signature is equal for equal input and changes with the output language, the reuse flag and
// either key.
TEST(SummaryServiceTest, SignatureFollowsServicesAndKeys) {
  Keys keys;
  const Settings s = with_summary("https://api.example.com/v1", std::nullopt);
  const std::string base = summary_service_config(s, keys.lookup())->signature;
  EXPECT_EQ(summary_service_config(s, keys.lookup())->signature, base);

  Settings other = s;
  other.output_language = "en";
  EXPECT_NE(summary_service_config(other, keys.lookup())->signature, base);
  other = s;
  other.summary.fallback_reuse_key = false;
  EXPECT_NE(summary_service_config(other, keys.lookup())->signature, base);
  Keys rotated;
  rotated.stored["summary"] = "sk-new";
  EXPECT_NE(summary_service_config(s, rotated.lookup())->signature, base);
  // Restores the old primary key, so only the fallback slot differs from the base. That changes
  // the signature although the fallback is not switched on here.
  rotated = keys;
  rotated.stored["summary_fallback"] = "sk-f";
  EXPECT_NE(summary_service_config(s, rotated.lookup())->signature, base);
}

TEST(CalendarIcsUrlTest, Links) {
  struct Case {
    const char* link;
    // webcal and webcals links become https, with the rest kept as written, including the host's
    // case and the short form 127.1. Plain http passes for the loopback hosts listed and is
    // refused for example.com. "WEBCALS" is accepted but "Webcal" is not, so the scheme is not
    // matched in every mix of cases. Blank input succeeds with an empty link.
    std::string expected;  // the link kept, or the error text
  } cases[] = {
      {"  ", ""},
      {" webcal://Example.com/a.ics ", "https://Example.com/a.ics"},
      {"WEBCALS://example.com/a.ics", "https://example.com/a.ics"},
      {"https://user:pw@example.com/a.ics", "https://user:pw@example.com/a.ics"},
      {"http://localhost:8080/a.ics", "http://localhost:8080/a.ics"},
      {"http://[::1]/a.ics", "http://[::1]/a.ics"},
      {"http://127.0.0.1/a.ics", "http://127.0.0.1/a.ics"},
      {"http://127.1/a.ics", "http://127.1/a.ics"},  // read as 127.0.0.1
      {"Webcal://example.com/a.ics", "日历订阅链接仅支持 https:// 或 webcal://"},
      {"http://example.com/a.ics", "日历订阅链接仅支持 https:// 或 webcal://"},
      {"https://exa mple.com/a.ics", "日历订阅链接格式无效"},
      {"example.com/a.ics", "日历订阅链接格式无效"},
      {"https://example.com/a\x01.ics", "日历订阅链接无效或过长"},
  };
  for (const Case& c : cases) {
    auto got = validate_calendar_ics_url(c.link);
    EXPECT_EQ(got ? *got : got.error().message(), c.expected) << c.link;
  }
  const std::string at_limit = "https://e.com/" + std::string(2048 - 14, 'a');
  EXPECT_TRUE(validate_calendar_ics_url(at_limit));
  EXPECT_EQ(validate_calendar_ics_url(at_limit + "a").error().message(), "日历订阅链接无效或过长");
}

}  // namespace
}  // namespace vurn::domain::model

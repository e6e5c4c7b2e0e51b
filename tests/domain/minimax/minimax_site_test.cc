/*
 * Checks the mapping between a pair of MiniMax endpoints and a site id in both directions:
 * minimax_site names the site for a pair, and resolve_minimax_site_url finds the address for an
 * id. It also pins the origins of the two fixed endpoints and the exact set of ids taken as
 * MiniMax.
 */
#include "domain/minimax/minimax_site.h"

#include <gtest/gtest.h>

#include "domain/url/url_origin.h"

namespace vurn::domain {
namespace {

constexpr std::string_view kCustom = "https://tts.example.com/v1/t2a_v2";

TEST(MinimaxSiteTest, SiteFollowsTheSwitchAndTheBaseUrl) {
  struct Case {
    MinimaxEndpoints speech;
    std::string_view site;
  };
  // With no first endpoint, or one equal to base_url, the site is plain "minimax"; otherwise
  // base_url alone picks the suffix. An empty first endpoint counts as set, so the last row gives
  // "minimax_cn".
  const Case cases[] = {
      {{std::nullopt, MINIMAX_GLOBAL_ENDPOINT}, "minimax"},
      {{MINIMAX_GLOBAL_ENDPOINT, MINIMAX_GLOBAL_ENDPOINT}, "minimax"},
      {{MINIMAX_GLOBAL_ENDPOINT, MINIMAX_CN_ENDPOINT}, "minimax_cn"},
      {{MINIMAX_CN_ENDPOINT, MINIMAX_GLOBAL_ENDPOINT}, "minimax_global"},
      {{MINIMAX_CN_ENDPOINT, kCustom}, "minimax_custom"},
      // Byte comparison: a trailing slash is another endpoint.
      {{MINIMAX_CN_ENDPOINT, "https://api.minimax.io/v1/t2a_v2/"}, "minimax_custom"},
      {{"", MINIMAX_CN_ENDPOINT}, "minimax_cn"},
  };
  for (const Case& c : cases) EXPECT_EQ(minimax_site(c.speech), c.site) << c.speech.base_url;
}

TEST(MinimaxSiteTest, ResolvesTheEndpointOfEachSite) {
  // "minimax" resolves to the first endpoint when it is set and to base_url otherwise.
  // "minimax_custom" resolves only for a pair that minimax_site would itself call custom, so plain
  // and to_global give no address.
  const MinimaxEndpoints plain{std::nullopt, kCustom};
  const MinimaxEndpoints switched{MINIMAX_CN_ENDPOINT, kCustom};
  const MinimaxEndpoints to_global{MINIMAX_CN_ENDPOINT, MINIMAX_GLOBAL_ENDPOINT};

  EXPECT_EQ(resolve_minimax_site_url(plain, "minimax"), kCustom);
  EXPECT_EQ(resolve_minimax_site_url(switched, "minimax"), MINIMAX_CN_ENDPOINT);
  EXPECT_EQ(resolve_minimax_site_url(plain, "minimax_cn"), MINIMAX_CN_ENDPOINT);
  EXPECT_EQ(resolve_minimax_site_url(plain, "minimax_global"), MINIMAX_GLOBAL_ENDPOINT);
  EXPECT_EQ(resolve_minimax_site_url(switched, "minimax_custom"), kCustom);
  EXPECT_EQ(resolve_minimax_site_url(plain, "minimax_custom"), std::nullopt);
  EXPECT_EQ(resolve_minimax_site_url(to_global, "minimax_custom"), std::nullopt);
  EXPECT_EQ(resolve_minimax_site_url(switched, "summary"), std::nullopt);
}

TEST(MinimaxSiteTest, FixedEndpointsHaveHttpsOriginsOfTheirOwn) {
  EXPECT_EQ(url::url_origin(MINIMAX_CN_ENDPOINT), "https://api.minimaxi.com");
  EXPECT_EQ(url::url_origin(MINIMAX_GLOBAL_ENDPOINT), "https://api.minimax.io");
}

TEST(MinimaxSiteTest, ProviderIdsOfTheSites) {
  for (std::string_view id : {"minimax", "minimax_cn", "minimax_global", "minimax_custom"}) {
    EXPECT_TRUE(is_minimax_provider(id)) << id;
  }
  // Ids match byte for byte: case, a bare prefix and a trailing space each make the id foreign.
  for (std::string_view id : {"MiniMax", "minimax_", "openai", "", "minimax_cn "}) {
    EXPECT_FALSE(is_minimax_provider(id)) << id;
  }
}

}  // namespace
}  // namespace vurn::domain

/*
 * Checks that minimax_origin_secret_name joins a fixed prefix to the SHA-256 hex of the endpoint's
 * origin, and returns an error when the address yields no accepted origin.
 */
#include "domain/minimax/minimax_origin_secret_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain/operation/fingerprint.h"

namespace vurn::domain {
namespace {

TEST(MinimaxOriginSecretNameTest, HashesTheOriginOnly) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> origin;  // none: invalid address
  };
  // In the second row the spaces, path, query and port 443, the https default, are dropped and the
  // host is lowercased before hashing. Port 8080 is part of the origin and stays.
  const Case cases[] = {
      {"https://api.minimaxi.com/v1/t2a_v2", "https://api.minimaxi.com"},
      {"  https://API.minimax.io:443/other?q=1 ", "https://api.minimax.io"},
      {"http://127.0.0.1:8080/tts", "http://127.0.0.1:8080"},
      {"ftp://example.com/x", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto name = minimax_origin_secret_name(c.endpoint);
    if (c.origin) {
      ASSERT_TRUE(name.has_value()) << c.endpoint;
      EXPECT_EQ(*name, "minimax_origin_" + operation::sha256_hex(*c.origin)) << c.endpoint;
    } else {
      ASSERT_FALSE(name.has_value()) << c.endpoint;
      EXPECT_EQ(name.error().message(), "无效的 MiniMax 服务地址");
    }
  }
}

}  // namespace
}  // namespace vurn::domain

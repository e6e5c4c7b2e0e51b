/*
 * Checks which API key the speech configuration picks as the provider and its address change. Each
 * step rewrites the speech settings and then builds the configuration anew from them. All the keys
 * are present from the start, so a different result can only come from the settings.
 */
#include "app/core/providers/provider_config.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core/core_harness.h"
#include "domain/minimax/minimax_site.h"

namespace vurn::app::core {
namespace {

class ProviderConfigTest : public testing::CoreHarness {
 protected:
  // Changes the settings under their lock. The strings are passed by value so that they live in
  // the coroutine's own frame, and the original endpoint is reset so that none is left from an
  // earlier step.
  void set_speech(std::string provider, std::string base_url) {
    auto change = [](AppCore& core, std::string provider, std::string base_url) -> boost::asio::awaitable<bool> {
      auto guard = co_await await_settings_lock(core.settings);
      if (!guard) co_return false;
      guard->settings->speech.provider = std::move(provider);
      guard->settings->speech.base_url = std::move(base_url);
      guard->settings->speech.original_endpoint.reset();
      co_return true;
    };
    ASSERT_TRUE(run(change(*core_, std::move(provider), std::move(base_url))));
  }
  // Folds the three outcomes into one string: a key, "none" for a configuration without one, or
  // the error text.
  std::string key_or_error() {
    auto config = run(speech_provider_config(*core_));
    if (!config) return "error: " + config.error().message;
    return config->api_key.value_or("none");
  }
};

TEST_F(ProviderConfigTest, SpeechTakesTheKeyOfTheEndpointsSite) {
  ASSERT_TRUE(open_with({{"VURN_MINIMAX_GLOBAL_API_KEY", "global-key"},
                         {"VURN_MINIMAX_CN_API_KEY", "cn-key"},
                         {"VURN_TTS_OPENAI_API_KEY", "sk-tts"}}));
  set_speech("minimax", std::string(domain::MINIMAX_GLOBAL_ENDPOINT));
  EXPECT_EQ(key_or_error(), "global-key");
  const std::string global_fingerprint = run(speech_fingerprint(*core_));
  set_speech("minimax", std::string(domain::MINIMAX_CN_ENDPOINT));
  EXPECT_EQ(key_or_error(), "cn-key");
  EXPECT_NE(run(speech_fingerprint(*core_)), global_fingerprint);
  // An address of neither site gets an error, not one of the stored keys.
  set_speech("minimax", "https://tts.example.com/v1/t2a_v2");
  EXPECT_EQ(key_or_error(), "error: 请先为当前 MiniMax 服务地址保存 API Key");
  set_speech("system", "");
  EXPECT_EQ(key_or_error(), "none");
  // No key text reaches a fingerprint.
  EXPECT_EQ(run(speech_fingerprint(*core_)).find("key"), std::string::npos);
}

}  // namespace
}  // namespace vurn::app::core

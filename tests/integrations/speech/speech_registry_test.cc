/*
 * Tests the provider registry, synthesis by provider id, the connection test of the SpeechProvider
 * base class and the quota message. The coroutines go through the local run helper, which starts a
 * runtime for one task and shuts it down again. CountingProvider replaces real synthesis, so the
 * connection test's wording can be checked without a network.
 */
#include <gtest/gtest.h>

#include <thread>

#include "integrations/speech/registry.h"
#include "integrations/speech/synthesize.h"
#include "runtime/runtime.h"

namespace vurn::integrations::speech {
namespace {

template <class T>
T run(boost::asio::awaitable<T> task) {
  auto rt = runtime::Runtime::start(2);
  if (!rt) std::abort();
  // The result is taken out before the shutdown, so out stays valid after the runtime has stopped.
  T out = (*rt)->block_on(std::move(task));
  (*rt)->shutdown(std::chrono::seconds(2));
  return out;
}

SpeechProviderConfig config_for(std::string provider) {
  SpeechProviderConfig c;
  c.settings.speech.provider = std::move(provider);
  return c;
}

TEST(SpeechRegistry, HoldsThreeProvidersInOrderFoundByExactId) {
  // Each thread fills its own vector, so the test shares only the registry itself. Both threads
  // may be the first to ask for the providers.
  std::vector<const SpeechProvider*> seen[2];
  std::thread a([&] { for (auto* p : SpeechRegistry::providers()) seen[0].push_back(p); });
  std::thread b([&] { for (auto* p : SpeechRegistry::providers()) seen[1].push_back(p); });
  a.join();
  b.join();
  ASSERT_EQ(seen[0].size(), 3u);
  // This compares pointers: both threads must get the same provider objects, not equal copies.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0][0]->id(), "minimax");
  EXPECT_EQ(seen[0][1]->id(), "openai");
  EXPECT_EQ(seen[0][2]->id(), "system");
  EXPECT_EQ(seen[0][0]->display_name(), "MiniMax");
  EXPECT_EQ(seen[0][1]->display_name(), "OpenAI TTS");
  EXPECT_EQ(seen[0][2]->display_name(), "System voice");
  // Ids are matched without trimming or case folding, so each of these near misses must find
  // nothing.
  for (std::string_view id : {"MiniMax", " system", "system ", "", "SYSTEM"}) {
    EXPECT_EQ(SpeechRegistry::find(id), nullptr) << id;
    EXPECT_FALSE(SpeechRegistry::contains(id));
  }
  EXPECT_EQ(SpeechRegistry::find("system"), seen[0][2]);
}

// The id appears in the message exactly as given, so " openai " leaves two spaces after the colon.
TEST(SynthesizeWithProvider, UnknownProvidersArePermanentFailures) {
  struct Case {
    std::string provider, message;
  } cases[] = {
      {"MiniMax", "Unsupported TTS provider: MiniMax"},
      {" openai ", "Unsupported TTS provider:  openai "},
  };
  for (const Case& c : cases) {
    auto result = run(synthesize_with_provider(config_for(c.provider), "zh", "你好"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (SpeechError{c.message, SpeechErrorKind::kPermanent}));
  }
}

class CountingProvider final : public SpeechProvider {
 public:
  std::string_view id() const override { return "minimax"; }
  std::string_view display_name() const override { return "MiniMax"; }
  boost::asio::awaitable<SpeechResult> synthesize(const domain::model::Settings&, std::string key,
                                                  std::string, std::string text) const override {
    // An empty key stands for any provider failure here; its text must reach the caller of
    // test_connection unchanged.
    if (key.empty()) co_return std::unexpected(SpeechError{"MiniMax model and voice ID are required", SpeechErrorKind::kPermanent});
    // With a sentence of 21 bytes this gives 12345 + 21 - 21 = 12345 bytes. A sentence of another
    // length would shift the size and fail the expected message.
    co_return std::string(12345 + text.size() - 21, 'x');  // 21: the test sentence
  }
};

TEST(TestConnection, ReportsTheAudioSizeOrTheMessageAlone) {
  CountingProvider provider;
  domain::model::Settings settings;
  EXPECT_EQ(run(provider.test_connection(settings, "key", "zh")),
            ConnectionTestResult("MiniMax returned valid MP3 audio (12345 bytes)"));
  EXPECT_EQ(run(provider.test_connection(settings, "", "zh")),
            ConnectionTestResult(std::unexpected("MiniMax model and voice ID are required")));
}

TEST(SpeechQuotaErrorText, GivenTextElseTheDefault) {
  EXPECT_EQ(speech_quota_error_text("额度已用完"), "额度已用完");
  EXPECT_EQ(speech_quota_error_text(std::nullopt), "语音余额或额度不足，已切换为纯字幕显示");
}

}  // namespace
}  // namespace vurn::integrations::speech

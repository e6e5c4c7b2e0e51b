/*
 * Tests how speech settings and a key lookup become a credential, a fingerprint and a record of a
 * passed voice test. Settings pick the provider, the Keys helper answers for stored keys, and the
 * same pair goes to resolve_speech_credential, speech_fingerprint_for_settings and
 * voice_test_passed. The first reports a missing or failing key as an error, while the other two
 * still answer without one. The database tests write meta records step by step, so each
 * expectation depends on the records and keys left by the lines before it.
 */
#include "integrations/speech/speech_credentials.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/minimax/minimax_site.h"
#include "domain/model/legacy_speech_settings_json.h"
#include "domain/operation/fingerprint.h"
#include "storage/stores/meta/values.h"
#include "support/service_db_fixture.h"

namespace vurn::integrations::speech {
namespace {

using domain::model::Settings;

// Keys by slot; MiniMax keys are looked up under "minimax:<base_url>" as the
// core looks them up by endpoint.
struct Keys {
  // std::less<> allows lookups by string_view or literal without building a std::string first.
  std::map<std::string, std::string, std::less<>> stored;
  bool failing = false;
  // The returned function keeps a pointer to this Keys, so the object must outlive it, and it sees
  // later changes to stored or failing.
  SpeechKeyLookup lookup() const {
    return [this](const Settings& s, std::string_view slot) -> Result<std::optional<std::string>> {
      // A failing lookup is an error, which differs from the empty optional below that says no key
      // is stored.
      if (failing) return fail("未知凭据类型");
      // The slot is ignored for minimax: only the address in the settings selects the key, so
      // changing base_url makes a stored key unreachable.
      const std::string name = s.speech.provider == "minimax" ? "minimax:" + s.speech.base_url : std::string(slot);
      auto it = stored.find(name);
      if (it == stored.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
  }
};

Settings with_provider(std::string provider) {
  Settings s;
  s.speech.provider = std::move(provider);
  return s;
}

TEST(SpeechCredentialsTest, ResolutionNamesWhatIsMissing) {
  const std::string cn(domain::MINIMAX_CN_ENDPOINT);
  struct Case {
    const char* label;
    Settings settings;
    std::map<std::string, std::string, std::less<>> keys;
    std::string expected;  // "ok", or the failure text
  };
  Settings reuse = with_provider("openai");
  reuse.speech.openai.reuse_summary_credentials = true;
  Settings unknown = with_provider("espeak");
  // The minimax rows leave base_url at its default, so they also require that default to be
  // MINIMAX_CN_ENDPOINT. The row that reuses without a key stores one under tts_openai to show
  // that it is not used as a fallback.
  std::vector<Case> cases = {
      {"unknown provider", unknown, {}, "Unsupported speech provider: espeak"},
      {"minimax without key", with_provider("minimax"), {}, "请先为当前 MiniMax 服务地址保存 API Key"},
      {"minimax blank key", with_provider("minimax"), {{"minimax:" + cn, "  "}}, "请先为当前 MiniMax 服务地址保存 API Key"},
      {"minimax", with_provider("minimax"), {{"minimax:" + cn, "mm-key"}}, "ok"},
      {"openai without key", with_provider("openai"), {}, "OpenAI TTS API Key 尚未配置"},
      {"openai", with_provider("openai"), {{"tts_openai", "sk-tts"}}, "ok"},
      {"openai reusing without key", reuse, {{"tts_openai", "sk-tts"}}, "AI 摘要 API Key 尚未配置，无法复用给 OpenAI TTS"},
      {"openai reusing", reuse, {{"summary", "sk-sum"}}, "ok"},
      {"system voice", with_provider("system"), {}, "ok"},
  };
  for (const Case& c : cases) {
    Keys keys{c.keys};
    auto got = resolve_speech_credential(c.settings, keys.lookup());
    EXPECT_EQ(got ? std::string("ok") : got.error().message, c.expected) << c.label;
    if (!got) {
      // Each failure in the table must be of kind Configuration, the missing key as well as the
      // unknown provider.
      EXPECT_EQ(got.error().kind, ProviderErrorKind::Configuration) << c.label;
      continue;
    }
    EXPECT_EQ(got->settings, c.settings) << c.label;
    // The credential carries the same fingerprint as the separate function gives, so the two can
    // be compared with each other. It is a SHA-256 in hex, hence 64 characters.
    EXPECT_EQ(got->fingerprint, speech_fingerprint_for_settings(c.settings, keys.lookup())) << c.label;
    EXPECT_EQ(got->fingerprint.size(), 64U);
  }
  // The lookup's own error text must come through instead of the text for a missing key.
  Keys failing{{}, true};
  auto got = resolve_speech_credential(with_provider("openai"), failing.lookup());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "未知凭据类型");
}

TEST(SpeechCredentialsTest, FingerprintOfProviderEndpointAndKey) {
  const auto sha = domain::operation::sha256_hex;
  Settings system = with_provider("system");
  // The spaces around the address are trimmed before hashing, so they do not change the
  // fingerprint.
  system.speech.base_url = " https://x.example/v1 ";
  Keys none;
  // The hashed text is provider, address and key part joined by colons. Without a key the last
  // part is empty, but its colon stays.
  EXPECT_EQ(speech_fingerprint_for_settings(system, none.lookup()), sha("system:https://x.example/v1:"));
  auto config = resolve_speech_credential(system, none.lookup());
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->api_key);

  // Reusing the summary key without one: still answers, over the summary
  // address and no key.
  Settings reuse = with_provider("openai");
  reuse.speech.openai.reuse_summary_credentials = true;
  reuse.summary.base_url = "https://ai.example/v1";
  EXPECT_EQ(speech_fingerprint_for_settings(reuse, none.lookup()), sha("openai:https://ai.example/v1:"));
  Keys failing{{}, true};
  // Unlike resolve_speech_credential, the fingerprint treats a failed lookup as no key and gives
  // the same value as above.
  EXPECT_EQ(speech_fingerprint_for_settings(reuse, failing.lookup()), sha("openai:https://ai.example/v1:"));

  Keys keys{{{"summary", "sk-sum"}}};
  const std::string with_key = speech_fingerprint_for_settings(reuse, keys.lookup());
  // The key enters as its own hash: the outer hash runs over the provider, the summary address and
  // sha("sk-sum").
  EXPECT_EQ(with_key, sha("openai:https://ai.example/v1:" + sha("sk-sum")));
  EXPECT_EQ(with_key.find("sk-sum"), std::string::npos);
  keys.stored["summary"] = " ";  // blank counts as none
  EXPECT_EQ(speech_fingerprint_for_settings(reuse, keys.lookup()), sha("openai:https://ai.example/v1:"));
}

// The record name follows the slot the key comes from, so reusing the summary key moves an openai
// test to another record.
TEST(SpeechCredentialsTest, VoiceTestKeys) {
  EXPECT_EQ(*voice_test_key(with_provider("system")), "voice_site_test:system");
  EXPECT_EQ(*voice_test_key(with_provider("openai")), "voice_site_test:tts_openai");
  Settings reuse = with_provider("openai");
  reuse.speech.openai.reuse_summary_credentials = true;
  EXPECT_EQ(*voice_test_key(reuse), "voice_site_test:summary");
  Settings minimax = with_provider("minimax");
  // For minimax the name is derived from the endpoint, so each address that gives its own secret
  // name has its own test record.
  EXPECT_EQ(*voice_test_key(minimax),
            "voice_site_test:" + *domain::minimax_origin_secret_name(domain::MINIMAX_CN_ENDPOINT));
  // No secret name can be derived from this text, so the result is an error and not a shared
  // fallback name.
  minimax.speech.base_url = "not an address";
  EXPECT_EQ(voice_test_key(minimax).error().message(), "无效的 MiniMax 服务地址");
}

class VoiceTestPassedTest : public storage::db_fixture::ServiceDbTest {
 protected:
  void put(std::string key, std::string value) {
    // Key and value are captured by copy because the lambda is moved into on_db and must not refer
    // to the caller's strings.
    auto body = [key, value](storage::sqlite::Connection& c) { return storage::db::write_meta(c, key, value); };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  bool passed(const Settings& s, const Keys& keys) {
    auto got = run(voice_test_passed(db(), s, keys.lookup()));
    EXPECT_TRUE(got) << got.error().message();
    return got && *got;
  }
};

TEST_F(VoiceTestPassedTest, CurrentRecordThenOlderForms) {
  const std::string cn(domain::MINIMAX_CN_ENDPOINT);
  Settings s = with_provider("minimax");
  Keys keys{{{"minimax:" + cn, "mm-key"}}};
  EXPECT_FALSE(passed(s, keys));

  // Older records are read while the current one is absent.
  put("voice_test_signature", sign_voice_test(s.speech, "mm-key"));
  EXPECT_TRUE(passed(s, keys));
  // This spoils the first older form, so the next pass can only come from the record under
  // voice_site_test:minimax.
  put("voice_test_signature", "other");
  put("voice_site_test:minimax",
      domain::model::legacy_speech_settings_json(s.speech, "mm-key",
                                                 domain::model::LegacySpeechForm::kWithoutOriginalEndpoint));
  EXPECT_TRUE(passed(s, keys));

  // The current record decides alone once it exists, even when it is stale.
  put(*voice_test_key(s), "stale");
  // The matching older record is still stored, so a false here shows that it is no longer
  // consulted.
  EXPECT_FALSE(passed(s, keys));
  put(*voice_test_key(s), sign_voice_test(s.speech, "mm-key"));
  EXPECT_TRUE(passed(s, keys));
  // The current record still matches mm-key; only the lookup has changed.
  keys.stored.clear();  // no key: not passed, no error
  EXPECT_FALSE(passed(s, keys));

  Settings system = with_provider("system");
  EXPECT_FALSE(passed(system, keys));
  // The system voice has no key, so its record is signed with an empty one and passes although the
  // stored keys were cleared.
  put("voice_site_test:system", sign_voice_test(system.speech, ""));
  EXPECT_TRUE(passed(system, keys));
  system.speech.speed = 1.5F;  // settings changed since the test
  EXPECT_FALSE(passed(system, keys));
}

}  // namespace
}  // namespace vurn::integrations::speech

/*
 * Checks the text behind two speech settings hashes, one from an older flat record and one from
 * the full signature text. Both append a colon and the key to the JSON before hashing with
 * SHA-256, so any change in key order or number format changes the digest.
 */
#include "domain/model/legacy_speech_settings_json.h"

#include <gtest/gtest.h>

#include <string>

#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"

namespace vurn::domain::model {
namespace {

TEST(LegacySpeechSettingsJsonTest, FlatRecordInItsKeyOrder) {
  SpeechSettings s;
  s.provider = "minimax";
  s.base_url = "https://b.example.com/t";
  s.model = "m";
  s.voice_id = "v";
  s.speed = 1.5F;
  s.pitch = -1;
  s.volume = 0.5F;
  // Taken from the writer, so the expected text follows whatever the default dictionary holds.
  const std::string dict = json::to_text(s.pronunciation_dict);
  // The provider is set above but has no place in this flat record.
  const std::string tail = R"("base_url":"https://b.example.com/t","model":"m","voice_id":"v","speed":1.5,)"
                           R"("pitch":-1,"volume":0.5,"pronunciation_dict":)" +
                           dict + "}";
  struct Case {
    std::optional<std::string> original_endpoint;
    LegacySpeechForm form;
    std::string json;
  };
  // The endpoint is written, as the first key, only when it has a value and the form asks for it.
  // Without a value the key is left out and not written as null, so the first three rows share one
  // digest.
  const Case cases[] = {
      {std::nullopt, LegacySpeechForm::kWithoutOriginalEndpoint, "{" + tail},
      {std::nullopt, LegacySpeechForm::kWithOriginalEndpoint, "{" + tail},
      {"https://o.example.com", LegacySpeechForm::kWithoutOriginalEndpoint, "{" + tail},
      {"https://o.example.com", LegacySpeechForm::kWithOriginalEndpoint,
       R"({"original_endpoint":"https://o.example.com",)" + tail},
  };
  for (const Case& c : cases) {
    s.original_endpoint = c.original_endpoint;
    EXPECT_EQ(legacy_speech_settings_json(s, "key", c.form), operation::sha256_hex(c.json + ":key")) << c.json;
  }
}

TEST(LegacySpeechSettingsJsonTest, SignatureTextKeepsEveryFieldInRecordOrder) {
  SpeechSettings s;
  s.original_endpoint = "https://o.example.com";
  const std::string text = s.serialize_for_signature();
  EXPECT_TRUE(text.starts_with(R"({"provider":"minimax","original_endpoint":"https://o.example.com","base_url":)"))
      << text;
  EXPECT_LT(text.find("\"pronunciation_dict\""), text.find(",\"openai\":"));
  EXPECT_EQ(speech_signature_digest(text, "k"), operation::sha256_hex(text + ":k"));
}

}  // namespace
}  // namespace vurn::domain::model

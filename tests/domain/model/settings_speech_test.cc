/*
 * Covers the speech settings record: its JSON text, its defaults when keys are missing, and the
 * functions that derive voices, credential slots, pronunciation rules and a signature from it. A
 * recurring theme is that a default-constructed record, SpeechSettings::defaults() and a record
 * read from partial text differ in their profile maps. The flat voice fields and the per-language
 * profiles hold the same kind of data, and the profile functions move it between them.
 */
#include "domain/model/settings_speech.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "domain/operation/fingerprint.h"

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::to_text;

TEST(SettingsSpeechTest, CompactTextOfTheDefaults) {
  // Unset original_endpoint and credential_origin leave no key at all, and floats are written in
  // short form, 1.1 rather than the widened value.
  EXPECT_EQ(to_text(SpeechSettings::defaults()),
            R"({"provider":"minimax","base_url":"https://api.minimaxi.com/v1/t2a_v2",)"
            R"("model":"speech-2.8-hd","voice_id":"Chinese (Mandarin)_Gentleman","speed":1.1,)"
            R"("pitch":-1,"volume":1.0,"pronunciation_dict":{"tone":["VURN/Vurn"]},)"
            R"("profiles":{"en":{"voice_id":"English_Trustworthy_Man","speed":1.0,"pitch":-1},)"
            R"("zh":{"voice_id":"Chinese (Mandarin)_Gentleman","speed":1.1,"pitch":-1}},)"
            R"("openai":{"base_url":"https://api.openai.com/v1","model":"gpt-realtime-2.1-mini",)"
            R"("reuse_summary_credentials":false,"instructions":"",)"
            R"("profiles":{"en":{"voice_id":"onyx","speed":1.0},"zh":{"voice_id":"coral","speed":1.1}}}})");
  // An empty profiles map is omitted, which puts "openai" right after the dictionary. A credential
  // origin that is set but empty is still written. NaN has no JSON number and becomes null, which
  // the reader then refuses for a float.
  SpeechSettings s;
  s.original_endpoint = "https://x";
  s.openai.credential_origin = "";
  s.speed = std::numeric_limits<float>::quiet_NaN();
  const std::string text = to_text(s);
  EXPECT_NE(text.find(R"("original_endpoint":"https://x")"), std::string::npos);
  EXPECT_NE(text.find(R"("instructions":"","credential_origin":"")"), std::string::npos);
  EXPECT_NE(text.find(R"("pronunciation_dict":{"tone":["VURN/Vurn"]},"openai")"), std::string::npos);
  EXPECT_NE(text.find(R"("speed":null)"), std::string::npos);
  // The column is that of the last letter of null: found at offset 10, it fills columns 11 to 14,
  // and 10 + 4 = 14.
  EXPECT_EQ(from_text<SpeechSettings>(text).error().message(),
            "invalid type: null, expected f32 at line 1 column " +
                std::to_string(text.find("null") + 4));
}

TEST(SettingsSpeechTest, ReadingKeepsMissingMapsEmpty) {
  auto s = from_text<SpeechSettings>("{}");
  ASSERT_TRUE(s);
  SpeechSettings expected;
  EXPECT_EQ(*s, expected);
  // The top-level map stays empty, but an absent openai record arrives with its two default
  // profiles.
  EXPECT_TRUE(s->profiles.empty());
  EXPECT_EQ(s->openai.profiles.size(), 2U);
  EXPECT_EQ(*from_text<SpeechSettings>(R"(["openai"])"),
            ([] { SpeechSettings o; o.provider = "openai"; return o; })());

  // A repeated map key is allowed and the last one wins, here in array form. Missing profile
  // values take the same fixed defaults for each language, so "en" gets speed 1.1 and not the 1.0
  // of the built-in English profile. A present but empty openai object gets no profiles, unlike an
  // absent one.
  s = from_text<SpeechSettings>(
      R"({"speed":2,"original_endpoint":null,"profiles":{"zh":{},"zh":["a"],"en":{"voice_id":"English_Trustworthy_Man"}},"openai":{}})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->speed, 2.0F);
  EXPECT_FALSE(s->original_endpoint);
  EXPECT_EQ(s->profiles.at("zh"), (SpeechProfile{"a", 1.1F, -1}));
  EXPECT_EQ(s->profiles.at("en"), (SpeechProfile{"English_Trustworthy_Man", 1.1F, -1}));
  EXPECT_EQ(s->openai, OpenAiSpeechSettings{});
  EXPECT_TRUE(s->openai.profiles.empty());

  auto openai = from_text<OpenAiSpeechSettings>(R"(["https://a", "m"])");
  ASSERT_TRUE(openai);
  EXPECT_EQ(openai->base_url, "https://a");
  EXPECT_EQ(openai->model, "m");
  EXPECT_TRUE(openai->profiles.empty());
  // An explicitly empty tone list stays empty; the default entry is not put back.
  EXPECT_EQ(from_text<SpeechSettings>(R"({"pronunciation_dict":{"tone":[]}})")->pronunciation_dict,
            (PronunciationDictionary{{}, {}}));
}

TEST(SettingsSpeechTest, LanguageProfiles) {
  SpeechSettings s;  // no profiles
  s.openai.profiles.clear();
  s.voice_id = "flat";
  s.speed = 1.5F;
  s.pitch = 3;
  s.profiles["fr"] = {"f", 1, 0};
  // The missing profile of the chosen language is filled from the flat fields, the other one from
  // the built-in voice. Profiles for further languages such as "fr" are left alone.
  ensure_language_profile(s, "EN");  // works on "zh"
  EXPECT_EQ(s.profiles.at("zh"), (SpeechProfile{"flat", 1.5F, 3}));
  EXPECT_EQ(s.profiles.at("en"), (SpeechProfile{"English_Trustworthy_Man", 1.0F, -1}));
  EXPECT_EQ(s.profiles.at("fr"), (SpeechProfile{"f", 1, 0}));
  EXPECT_EQ(s.openai.profiles.at("zh"), (OpenAiVoiceProfile{"coral", 1.1F}));
  EXPECT_EQ(s.openai.profiles.at("en"), (OpenAiVoiceProfile{"onyx", 1.0F}));
  const SpeechSettings once = s;
  // A second call must find nothing to fill, so repeating it is harmless to the record.
  ensure_language_profile(s, "");
  EXPECT_EQ(s, once);

  SpeechSettings t;
  t.voice_id = "mine";
  // Saves the flat voice as the "en" profile; the missing "zh" profile comes from the built-in
  // voice, not from "mine".
  store_language_profile(t, "en");
  EXPECT_EQ(t.profiles.at("en"), (SpeechProfile{"mine", 1.1F, -1}));
  EXPECT_EQ(t.profiles.at("zh"), (SpeechProfile{"Chinese (Mandarin)_Gentleman", 1.1F, -1}));

  // Works in the opposite direction and overwrites the flat voice with the stored profile.
  profile_voice_for_language(t, "zh");
  EXPECT_EQ(t.voice_id, "Chinese (Mandarin)_Gentleman");
  EXPECT_EQ(default_voice_for_language(SpeechSettings{}, "en").voice_id, "English_Trustworthy_Man");
}

TEST(SettingsSpeechTest, CredentialSlots) {
  // For providers other than openai, the slot stays "minimax" while no original endpoint is
  // recorded or the base still equals it. Once they differ, the base selects the CN, global or
  // custom slot. For openai the endpoints play no part; reuse of the summary credentials decides.
  struct Case {
    const char* provider;
    std::optional<std::string> original;
    std::string_view base;
    bool reuse;
    const char* slot;
  } cases[] = {
      {"minimax", std::nullopt, "https://custom/v1", false, "minimax"},
      {"minimax", "https://a/v1", "https://a/v1", false, "minimax"},
      {"minimax", "https://a/v1", MINIMAX_CN_ENDPOINT, false, "minimax_cn"},
      {"system", "https://a/v1", MINIMAX_GLOBAL_ENDPOINT, false, "minimax_global"},
      {"minimax", "https://a/v1", "https://b/v1", false, "minimax_custom"},
      {"openai", "https://a/v1", "https://b/v1", false, "tts_openai"},
      {"openai", std::nullopt, "https://b/v1", true, "summary"},
  };
  for (const Case& c : cases) {
    SpeechSettings s;
    s.provider = c.provider;
    s.original_endpoint = c.original;
    s.base_url = c.base;
    s.openai.reuse_summary_credentials = c.reuse;
    EXPECT_EQ(speech_credential_slot(s), c.slot) << c.slot;
  }
  SpeechSettings s;
  s.original_endpoint = std::string(MINIMAX_GLOBAL_ENDPOINT);
  s.base_url = "https://b/v1";
  // The plain slot resolves to the original endpoint, the custom slot to the current base, and an
  // unknown slot to nothing.
  EXPECT_EQ(resolve_minimax_site_url(s, "minimax"), std::string(MINIMAX_GLOBAL_ENDPOINT));
  EXPECT_EQ(resolve_minimax_site_url(s, "minimax_custom"), "https://b/v1");
  EXPECT_EQ(resolve_minimax_site_url(s, "other"), std::nullopt);
}

TEST(SettingsSpeechTest, EffectivePronunciationRules) {
  // Without structured rules the tone entries apply, except those with no slash. Further slashes
  // do no harm, so "a/b/c" stays.
  PronunciationDictionary legacy{{"VURN/Vurn", "noslash", "a/b/c"}, {}};
  EXPECT_EQ(effective_pronunciation_rules(legacy, "zh"),
            (std::vector<std::string>{"VURN/Vurn", "a/b/c"}));
  // Once rules exist, the tone list is ignored. For "en" the " GPU " rule takes the place of the
  // general "GPU" rule, so words match despite outer blanks, but the output keeps those blanks.
  PronunciationDictionary d{{"ignored/x"},
                            {{"GPU", "gee", "all"}, {" GPU ", "G P U", "en"}, {"VURN", "v", "all"},
                             {"词", "ci", "zh"}}};
  EXPECT_EQ(effective_pronunciation_rules(d, "en"),
            (std::vector<std::string>{" GPU /G P U", "VURN/v"}));
  EXPECT_EQ(effective_pronunciation_rules(d, "zh"),
            (std::vector<std::string>{"GPU/gee", "VURN/v", "词/ci"}));
  EXPECT_TRUE(effective_pronunciation_rules(PronunciationDictionary{{}, {}}, "zh").empty());
}

TEST(SettingsSpeechTest, RecordSignature) {
  SpeechSettings s = SpeechSettings::defaults();
  const std::string base = speech_record_signature(s, "key");
  EXPECT_EQ(base, operation::sha256_hex(to_text(s) + ":key"));
  EXPECT_EQ(base.find("key"), std::string::npos);
  SpeechSettings moved = s;
  moved.original_endpoint = "https://elsewhere";
  // The original endpoint would appear in the JSON text, so it has to be left out of what is
  // hashed; otherwise recording it would change the signature.
  EXPECT_EQ(speech_record_signature(moved, "key"), base);
  EXPECT_NE(speech_record_signature(s, "other"), base);
  SpeechSettings changed = s;
  // A change in the openai profiles counts even while the provider is minimax.
  changed.openai.profiles["en"].speed = 1.2F;
  EXPECT_NE(speech_record_signature(changed, "key"), base);
}

}  // namespace
}  // namespace vurn::domain::model

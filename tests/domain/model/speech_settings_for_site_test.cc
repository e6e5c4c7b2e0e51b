/*
 * Checks the choice of a voice by language and the switch between MiniMax endpoints, which has to
 * remember the address the user had entered.
 */
#include "domain/model/speech_settings_for_site.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vurn::domain::model {
namespace {

TEST(VoiceProfileTest, AnyLanguageButEnglishTakesTheChineseProfile) {
  auto speech = SpeechSettings::defaults();
  speech.profiles["zh"].voice_id = "zh-voice";
  speech.profiles["en"].voice_id = "en-voice";
  // The match on "en" is exact, so "EN" falls to the Chinese profile like any other language.
  for (const auto& [language, voice] : std::vector<std::pair<std::string, std::string>>{
           {"fr", "zh-voice"}, {"EN", "zh-voice"}, {"en", "en-voice"}, {"zh", "zh-voice"}}) {
    // The call writes the chosen voice into its argument, so each language needs its own copy.
    auto copy = speech;
    profile_voice_for_language(copy, language);
    EXPECT_EQ(copy.voice_id, voice) << language;
  }
}

TEST(MinimaxSiteSettingsTest, SwitchingSitesKeepsTheUsersEndpoint) {
  SpeechSettings speech;
  speech.base_url = "https://tts.example.com/v1/t2a_v2";
  auto cn = speech_settings_for_site(speech, "cn");
  ASSERT_TRUE(cn.has_value());
  EXPECT_EQ(cn->base_url, MINIMAX_CN_ENDPOINT);
  EXPECT_EQ(cn->original_endpoint, speech.base_url);
  auto back = speech_settings_for_site(*cn, "original");
  EXPECT_EQ(back->base_url, speech.base_url);
  for (std::string_view site : {"custom", "CN", ""}) {
    EXPECT_EQ(speech_settings_for_site(speech, site).error().message(), "Unknown MiniMax site") << site;
  }
  // Starts from cn, whose base_url is already a site endpoint. Storing that as the original would
  // lose the user's address.
  auto global = speech_settings_for_site(*cn, "global");
  EXPECT_EQ(global->base_url, MINIMAX_GLOBAL_ENDPOINT);
  EXPECT_EQ(global->original_endpoint, speech.base_url) << "switching between sites keeps the user's endpoint";
}

}  // namespace
}  // namespace vurn::domain::model

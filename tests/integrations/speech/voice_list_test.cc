/*
 * Tests the MiniMax voice list from request address to finished entries. One table turns speech
 * endpoints into list addresses, another tags a voice as en, zh or nothing from its id and
 * description, and the rest feed JSON answers to parse_minimax_voice_list. That parser checks the
 * status, then the list, then each voice, and leaves out voices that get no language tag.
 */
#include "integrations/speech/voice_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/json/record.h"

namespace vurn::integrations::speech {
namespace {

namespace json = domain::json;
using Texts = std::vector<std::string>;

// The prefix lets one table column hold both addresses and failure texts without mixing them up.
std::string outcome_of(const Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }

TEST(VoiceListUrlTest, TheSpeechPathBecomesTheVoicePath) {
  struct Case {
    std::string endpoint;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"https://api.minimaxi.com/v1/t2a_v2", "https://api.minimaxi.com/v1/get_voice"},
      {"https://api.minimax.io", "https://api.minimax.io/v1/get_voice"},
      {"http://127.0.0.1:8080/v1/t2a_v2?GroupId=7", "http://127.0.0.1:8080/v1/get_voice?GroupId=7"},
      {"https://api.minimaxi.com/v1/t2a_v2/", "error: 音色服务地址无效"},
      {"http://api.example.com/v1/t2a_v2", "error: Provider URL requires HTTPS, except for a local development server"},
      {"not a url", "error: Provider URL is invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_of(minimax_voice_list_url(c.endpoint)), c.url) << c.endpoint;
}

TEST(VoiceLanguageTagTest, PrefixesDecideFirstThenTheDescriptionWords) {
  struct Case {
    std::string id;
    Texts description;
    std::optional<std::string> language;
  };
  // A known id prefix outranks the words: Japanese_Boy stays untagged despite "chinese voice".
  // Without such a prefix the description must point to one language only, so a negation, a second
  // language or both tags at once give nothing.
  const std::vector<Case> cases = {
      {"English_Trustworthy_Man", {}, "en"},
      {"Chinese (Mandarin)_Gentleman", {}, std::nullopt},  // no description: no language
      {"Chinese (Mandarin)_Gentleman", {"温和"}, "zh"},
      {"Chinese ()_X", {"温和"}, std::nullopt},
      {"Cantonese_Lady", {"女声"}, "zh"},
      {"Japanese_Boy", {"chinese voice"}, std::nullopt},
      {"custom_1", {"English voice"}, "en"},
      {"custom_1", {"not english voice"}, std::nullopt},
      {"custom_1", {"english voice", "mandarin voice"}, std::nullopt},  // both
      {"custom_1", {"标准普通话播音"}, "zh"},
      {"custom_1", {"语言:中文"}, "zh"},
      {"custom_1", {"语言：英文"}, "en"},
      {"custom_1", {"French chinese voice"}, std::nullopt},
      {"custom_1", {"  "}, std::nullopt},
      {"custom_1", {"calm"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tag_voice_language(c.id, c.description), c.language)
        << c.id << " / " << (c.description.empty() ? "" : c.description[0]);
  }
}

// The text must be valid JSON, since value() is taken unchecked; broken JSON is not what these
// tests are about.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

std::string error_of(std::string_view answer) {
  auto voices = parse_minimax_voice_list(parse(answer));
  return voices ? "<ok>" : voices.error().message();
}

TEST(VoiceListAnswerTest, StatusAndShapeFailuresHaveTheirTexts) {
  // The status must be an integer, so "0" and 1.5 are refused. It is checked before the list,
  // which is why status 2013 is reported although no list is present. A missing system_voice is an
  // error, while null counts as an empty list.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"system_voice":[]})", "音色服务未返回有效状态"},
      {R"({"base_resp":{"status_code":"0"},"system_voice":[]})", "音色服务未返回有效状态"},
      {R"({"base_resp":{"status_code":1.5},"system_voice":[]})", "音色服务未返回有效状态"},
      {R"({"base_resp":{"status_code":2013}})", "音色列表查询失败（服务状态 2013），请检查已保存的密钥和服务地址"},
      {R"({"base_resp":{"status_code":-1}})", "音色列表查询失败（服务状态 -1），请检查已保存的密钥和服务地址"},
      {R"({"base_resp":{"status_code":0}})", "音色服务未返回列表"},
      {R"({"base_resp":{"status_code":0},"system_voice":{}})", "音色列表格式无效"},
      {R"({"base_resp":{"status_code":0},"system_voice":[{"voice_name":"x"}]})", "音色缺少有效标识"},
      {R"({"base_resp":{"status_code":0},"system_voice":[{"voice_id":"  "}]})", "音色缺少有效标识"},
      {R"({"base_resp":{"status_code":0},"system_voice":["English_A"]})", "音色缺少有效标识"},
      {R"({"base_resp":{"status_code":0},"system_voice":null})", "<ok>"},
  };
  for (const auto& [answer, text] : cases) EXPECT_EQ(error_of(answer), text) << answer;
  EXPECT_TRUE(parse_minimax_voice_list(parse(R"({"base_resp":{"status_code":0},"system_voice":null})"))->empty());
}

TEST(VoiceListAnswerTest, VoicesAreTaggedCutAndListedOnce) {
  const std::string long_name(200, 'n');
  // The raw string is closed and reopened around long_name to splice it in. Of the six voices
  // three remain: Japanese_Boy gets no tag, the Gentleman has no description, and the second
  // English_Trustworthy_Man repeats an id.
  const auto voices = parse_minimax_voice_list(parse(R"({"base_resp":{"status_code":0},"system_voice":[
      {"voice_id":"Japanese_Boy","voice_name":"少年","description":["日语少年"]},
      {"voice_id":"English_Trustworthy_Man","voice_name":")" + long_name + R"("},
      {"voice_id":"Chinese (Mandarin)_Gentleman","voice_name":"绅士"},
      {"voice_id":"Chinese (Mandarin)_Lady","voice_name":" ","description":["  ","温柔女声",3]},
      {"voice_id":"English_Trustworthy_Man","voice_name":"second"},
      {"voice_id":"Custom_Zh","description":"中文音色"}]})"));
  ASSERT_TRUE(voices.has_value()) << voices.error().message();
  ASSERT_EQ(voices->size(), 3U);
  EXPECT_EQ((*voices)[0].id, "English_Trustworthy_Man");
  // The first entry with an id wins, so the name is the cut long one and not "second".
  EXPECT_EQ((*voices)[0].name, std::string(120, 'n'));
  EXPECT_EQ((*voices)[0].language, "en");
  EXPECT_EQ((*voices)[1].id, "Chinese (Mandarin)_Lady");
  EXPECT_EQ((*voices)[1].name, "");
  // The blank string and the number 3 are dropped from the description without rejecting the
  // voice.
  EXPECT_EQ((*voices)[1].description, Texts{"温柔女声"});
  // A description given as a plain string becomes a list of one.
  EXPECT_EQ((*voices)[2].description, Texts{"中文音色"});
  EXPECT_EQ((*voices)[2].language, "zh");
  // The members are written in alphabetical order, and a voice without voice_name gets an empty
  // name.
  EXPECT_EQ(json::to_text(json::to_value((*voices)[2])),
            R"({"description":["中文音色"],"id":"Custom_Zh","kind":"system","language":"zh","name":""})");
}

TEST(VoiceListAnswerTest, NamesAreCutByCharactersNotBytes) {
  std::string name;
  // Each character takes three bytes in UTF-8, so the name has 130 characters in 390 bytes.
  for (int i = 0; i < 130; ++i) name += "音";
  const auto voices = parse_minimax_voice_list(parse(R"({"base_resp":{"status_code":0},"system_voice":[
      {"voice_id":"English_A","voice_name":")" + name + R"("}]})"));
  ASSERT_TRUE(voices.has_value());
  // The cut keeps 120 characters, which is 360 bytes; a limit in bytes would have left only 40
  // characters.
  EXPECT_EQ((*voices)[0].name.size(), 120U * 3);
}

}  // namespace
}  // namespace vurn::integrations::speech

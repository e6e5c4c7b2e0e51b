/*
 * Applies small edits to a Settings object and compares the outcome of validate() with an expected
 * error text, or with std::nullopt when the edit must pass. A table pairs a lambda with that
 * expectation, and one loop runs the rows, building a new Settings for each so that no edit leaks
 * into the next row. A second test puts several faults into one object and mends them one at a
 * time, which pins the order of the checks. The last test calls the alias and rule checks
 * directly, without a Settings around them.
 */
#include "domain/model/settings_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "domain/model/settings.h"

namespace vurn::domain::model {
namespace {

// Texts that several rows expect are named here, the others stand in their rows. They are compared
// as whole strings, so the full-width commas, the en dashes and the minus sign in the speech text
// have to match exactly.
constexpr const char* kAgents = "Invalid agent project preferences";
constexpr const char* kContext = "模型上下文预算须为4096至262144 tokens";
constexpr const char* kSpeech = "语速范围为 0.5–2，声调 −12–12，音量 0–1";
constexpr const char* kLanguage = "声音配置语言无效";
constexpr const char* kVoice = "音色标识无效";
constexpr const char* kRetention = "保留天数或检测时间超出允许范围";
constexpr const char* kDictionary = "发音词典最多 100 条，每条使用 原词/读法 格式，且不能包含换行";
// Expected when the text does not parse as an absolute URL, as with "/v1" or plain words. An
// address that parses but has another scheme, such as mailto, gets the next text instead.
constexpr const char* kUrl = "服务地址不是有效 URL";
constexpr const char* kHttp = "服务地址须使用 HTTP 或 HTTPS";
constexpr const char* kQuiet = "勿扰时间须使用 HH:MM";
// Ordered comparisons with NaN are false, so a range check written as "below the minimum or above
// the maximum" would let it through. The speed row with this value guards against that.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The count constructor of std::string repeats a single char, but a CJK character takes three
// bytes in UTF-8. Here n counts units, so 67 copies of one such character give 201 bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The id is 64 copies of one character: 'a' or 'B' gives a valid hexadecimal id, 'g' an invalid
// one of the right length. The default empty alias passes the rule check.
ProjectRule rule(char digit, std::string alias = "") {
  return {std::string(64, digit), std::move(alias), agent::Route::normal};
}

// Rules with distinct project ids.
std::vector<ProjectRule> numbered_rules(int n) {
  std::vector<ProjectRule> rules;
  for (int i = 0; i < n; ++i) {
    ProjectRule r = rule('a');
    // 61 letters and a three-digit number make the 64 characters an id needs, and decimal digits
    // are hexadecimal too. Starting at 100 keeps the width fixed: 101 rules end at 200, so that
    // row can fail only on the count. From i = 900 on the ids would be too long.
    r.project_id = std::string(61, 'a') + std::to_string(100 + i);
    rules.push_back(r);
  }
  return rules;
}

// The name is printed when a row fails and need not be unique: "101 rules" stands once for the
// agent rules and once for the dictionary rules.
struct Case {
  const char* name;
  // Edits only what the row is about and leaves the rest as constructed. "shortcut twice" depends
  // on this: it sets replay_last to a combination that another shortcut already has in a plain
  // Settings.
  std::function<void(Settings&)> change;
  const char* error;  // nullptr: passes
};

// Many rows sit in pairs, the last accepted value beside the first refused one. Length limits use
// two units: 67 CJK characters are 201 bytes and exceed the 200 bytes of a model name, while 40 of
// them, 120 bytes, fit the 40 characters of the salutation. In a dictionary rule the separator
// counts too: 255 + 256 + 1 = 512 passes, 256 + 256 + 1 = 513 fails. Port 0 and a doubled shortcut
// are refused even with their enabled flag off.
const Case kCases[] = {
    // 1
    {"100 rules", [](Settings& s) { s.agents.rules = numbered_rules(100); }, nullptr},
    {"distinct rules", [](Settings& s) { s.agents.rules = {rule('a', "shop"), rule('B'), rule('b')}; }, nullptr},
    {"101 rules", [](Settings& s) { s.agents.rules = numbered_rules(101); }, kAgents},
    {"63-digit id", [](Settings& s) { s.agents.rules = {rule('a')}; s.agents.rules[0].project_id.pop_back(); }, kAgents},
    {"non-hex id", [](Settings& s) { s.agents.rules = {rule('g')}; }, kAgents},
    {"same id twice", [](Settings& s) { s.agents.rules = {rule('a'), rule('a')}; }, kAgents},
    {"alias with slash", [](Settings& s) { s.agents.rules = {rule('a', "a/b")}; }, kAgents},
    {"blank alias", [](Settings& s) { s.agents.rules = {rule('a', "  ")}; }, kAgents},
    {"alias with bidi control", [](Settings& s) { s.agents.rules = {rule('a', "a\u202Eb")}; }, kAgents},
    // 2
    {"context 4096", [](Settings& s) { s.summary.context_tokens = 4096; }, nullptr},
    {"context 262144", [](Settings& s) { s.summary.context_tokens = 262144; }, nullptr},
    {"context 4095", [](Settings& s) { s.summary.context_tokens = 4095; }, kContext},
    {"context 262145", [](Settings& s) { s.summary.context_tokens = 262145; }, kContext},
    // 3
    {"style Standard", [](Settings& s) { s.summary.style = "Standard"; }, "摘要风格无效"},
    {"style concise", [](Settings& s) { s.summary.style = "concise"; }, nullptr},
    // 4
    {"fallback model 200 bytes", [](Settings& s) { s.summary.fallback_model = std::string(200, 'm'); }, nullptr},
    {"fallback model 201 bytes", [](Settings& s) { s.summary.fallback_model = std::string(201, 'm'); }, "回退模型标识无效"},
    {"fallback model 67 CJK", [](Settings& s) { s.summary.fallback_model = repeat("模", 67); }, "回退模型标识无效"},
    {"fallback model tab", [](Settings& s) { s.summary.fallback_model = "a\tb"; }, "回退模型标识无效"},
    {"fallback model C1", [](Settings& s) { s.summary.fallback_model = "a\u0085b"; }, "回退模型标识无效"},
    // 5, 6
    {"language EN", [](Settings& s) { s.output_language = "EN"; }, "摘要与播报语言无效"},
    {"theme blue", [](Settings& s) { s.theme = "blue"; }, "外观设置无效"},
    // 7
    {"salutation 40 CJK", [](Settings& s) { s.salutation = repeat("先", 40); }, nullptr},
    {"salutation 41 CJK", [](Settings& s) { s.salutation = repeat("先", 41); }, "称呼最多 40 个字符，不能包含换行或控制字符"},
    {"salutation line break", [](Settings& s) { s.salutation = "\n"; }, "称呼最多 40 个字符，不能包含换行或控制字符"},
    // 8
    {"host 0.0.0.0", [](Settings& s) { s.server.host = "0.0.0.0"; }, nullptr},
    {"host name", [](Settings& s) { s.server.host = "localhost"; }, "接口地址必须为 127.0.0.1 或 0.0.0.0，端口须大于零"},
    {"port 0", [](Settings& s) { s.server.host = "0.0.0.0"; s.server.port = 0; s.server.enabled = false; }, "接口地址必须为 127.0.0.1 或 0.0.0.0，端口须大于零"},
    // 9
    {"provider system", [](Settings& s) { s.speech.provider = "system"; }, nullptr},
    {"provider OpenAI", [](Settings& s) { s.speech.provider = "OpenAI"; }, "不支持的语音服务商"},
    // 10
    {"calendar webcal", [](Settings& s) { s.calendar_ics_url = " webcal://example.com/a.ics "; }, nullptr},
    {"calendar ftp", [](Settings& s) { s.calendar_ics_url = "ftp://example.com/a.ics"; }, "日历订阅链接仅支持 https:// 或 webcal://"},
    {"calendar too long", [](Settings& s) { s.calendar_ics_url = "https://e.com/" + std::string(2040, 'a'); }, "日历订阅链接无效或过长"},
    // 11
    {"captions off", [](Settings& s) { s.caption_mode = "off"; }, nullptr},
    {"captions sometimes", [](Settings& s) { s.caption_mode = "sometimes"; }, "字幕显示模式无效"},
    // 12
    {"speed 2.0 volume 0", [](Settings& s) { s.speech.speed = 2.0F; s.speech.volume = 0.0F; s.speech.pitch = 12; }, nullptr},
    {"speed 2.01", [](Settings& s) { s.speech.speed = 2.01F; }, kSpeech},
    {"speed NaN", [](Settings& s) { s.speech.speed = kNaN; }, kSpeech},
    {"pitch 13", [](Settings& s) { s.speech.pitch = 13; }, kSpeech},
    {"volume 1.5", [](Settings& s) { s.speech.volume = 1.5F; }, kSpeech},
    {"volume infinite", [](Settings& s) { s.speech.volume = -std::numeric_limits<float>::infinity(); }, kSpeech},
    // 13
    {"profile fr between en and zh", [](Settings& s) { s.speech.profiles["fr"] = {}; s.speech.profiles["zh"].speed = 9; }, kLanguage},
    {"profile en speed checked before fr", [](Settings& s) { s.speech.profiles["fr"] = {}; s.speech.profiles["en"].pitch = -13; }, kSpeech},
    {"profile voice 256 bytes", [](Settings& s) { s.speech.profiles["zh"].voice_id = std::string(256, 'v'); }, nullptr},
    {"profile voice 257 bytes", [](Settings& s) { s.speech.profiles["zh"].voice_id = std::string(257, 'v'); }, kVoice},
    // 14
    {"pre-meeting 0", [](Settings& s) { s.calendar_pre_meeting_minutes = 0; }, nullptr},
    {"pre-meeting 15", [](Settings& s) { s.calendar_pre_meeting_minutes = 15; }, nullptr},
    {"pre-meeting 1", [](Settings& s) { s.calendar_pre_meeting_minutes = 1; }, "会前提醒提前时间仅支持关闭、5、10 或 15 分钟"},
    {"pre-meeting 20", [](Settings& s) { s.calendar_pre_meeting_minutes = 20; }, "会前提醒提前时间仅支持关闭、5、10 或 15 分钟"},
    // 15
    {"limits at their ends", [](Settings& s) { s.retention_days = 365; s.merge_window_seconds = 60; s.idle_seconds = 15; }, nullptr},
    {"idle 3600", [](Settings& s) { s.idle_seconds = 3600; s.identity_ttl_seconds = 0; }, nullptr},
    {"retention 366", [](Settings& s) { s.retention_days = 366; }, kRetention},
    {"merge 61", [](Settings& s) { s.merge_window_seconds = 61; }, kRetention},
    {"idle 14", [](Settings& s) { s.idle_seconds = 14; }, kRetention},
    {"idle 3601", [](Settings& s) { s.idle_seconds = 3601; }, kRetention},
    // 16
    {"shortcut twice", [](Settings& s) { s.shortcuts.replay_last = "Control+Alt+Shift+O"; s.shortcuts.enabled = false; }, "全局热键不能使用同一个组合键"},
    {"shortcut in other case", [](Settings& s) { s.shortcuts.replay_last = "control+alt+shift+o"; }, nullptr},
    {"two empty shortcuts", [](Settings& s) { s.shortcuts.replay_last = ""; s.shortcuts.skip_current = ""; }, "全局热键不能使用同一个组合键"},
    {"unset shortcuts", [](Settings& s) { s.shortcuts = ShortcutSettings{}; }, nullptr},
    // 17
    {"camera empty", [](Settings& s) { s.camera_device_id = ""; }, "摄像头设备标识无效"},
    {"camera 512 bytes", [](Settings& s) { s.camera_device_id = std::string(512, 'c'); }, nullptr},
    {"camera 513 bytes", [](Settings& s) { s.camera_device_id = std::string(513, 'c'); }, "摄像头设备标识无效"},
    // 18
    {"tone without slash", [](Settings& s) { s.speech.pronunciation_dict.tone = {"VURN"}; }, kDictionary},
    {"tone with blank reading", [](Settings& s) { s.speech.pronunciation_dict.tone = {"VURN/ "}; }, kDictionary},
    {"tone 512 bytes", [](Settings& s) { s.speech.pronunciation_dict.tone = {"a/" + std::string(510, 'b')}; }, nullptr},
    {"tone 513 bytes", [](Settings& s) { s.speech.pronunciation_dict.tone = {"a/" + std::string(511, 'b')}; }, kDictionary},
    {"101 tone entries", [](Settings& s) { s.speech.pronunciation_dict.tone.assign(101, "a/b"); }, kDictionary},
    {"rule scope ALL", [](Settings& s) { s.speech.pronunciation_dict.rules = {{"w", "p", "ALL"}}; }, kDictionary},
    {"rule without pronunciation", [](Settings& s) { s.speech.pronunciation_dict.rules = {{"w", "", "all"}}; }, kDictionary},
    {"rule word with slash", [](Settings& s) { s.speech.pronunciation_dict.rules = {{"w/x", "p", "zh"}}; }, kDictionary},
    {"rule 512 bytes", [](Settings& s) { s.speech.pronunciation_dict.rules = {{std::string(255, 'w'), std::string(256, 'p'), "en"}}; }, nullptr},
    {"rule 513 bytes", [](Settings& s) { s.speech.pronunciation_dict.rules = {{std::string(256, 'w'), std::string(256, 'p'), "en"}}; }, kDictionary},
    {"101 rules", [](Settings& s) { s.speech.pronunciation_dict.rules.assign(101, {"w", "p", "all"}); }, kDictionary},
    // 19
    {"openai speed 0.25 and 4.0", [](Settings& s) { s.speech.openai.profiles["en"].speed = 0.25F; s.speech.openai.profiles["zh"].speed = 4.0F; }, nullptr},
    {"openai speed 4.01", [](Settings& s) { s.speech.openai.profiles["zh"].speed = 4.01F; }, "OpenAI TTS 语速范围为 0.25–4.0"},
    {"openai key de", [](Settings& s) { s.speech.openai.profiles["de"] = {}; }, kLanguage},
    {"openai voice 129 bytes", [](Settings& s) { s.speech.openai.profiles["en"].voice_id = std::string(129, 'v'); }, kVoice},
    // 20
    {"instructions 500 CJK", [](Settings& s) { s.speech.openai.instructions = repeat("语", 500); }, nullptr},
    {"instructions 501", [](Settings& s) { s.speech.openai.instructions = std::string(501, 'i'); }, "语音风格提示最多 500 个字符"},
    // 21
    {"speech url ftp", [](Settings& s) { s.speech.base_url = "ftp://example.com/v1"; }, kHttp},
    {"speech url words", [](Settings& s) { s.speech.base_url = "a few words"; }, kUrl},
    {"openai url mailto", [](Settings& s) { s.speech.openai.base_url = "mailto:x@example.com"; }, kHttp},
    {"summary url relative", [](Settings& s) { s.summary.base_url = "/v1"; }, kUrl},
    {"speech url checked first", [](Settings& s) { s.summary.base_url = "/v1"; s.speech.base_url = "ftp://e.com"; }, kHttp},
    {"http with port", [](Settings& s) { s.summary.base_url = "http://127.0.0.1:8080/v1"; }, nullptr},
    // 22
    {"fallback url blank", [](Settings& s) { s.summary.fallback_base_url = "  "; }, nullptr},
    {"fallback url trimmed", [](Settings& s) { s.summary.fallback_base_url = " https://e.com/v1 "; }, nullptr},
    {"fallback url words", [](Settings& s) { s.summary.fallback_base_url = "not a url"; }, "回退模型服务地址不是有效 URL"},
    {"fallback url file", [](Settings& s) { s.summary.fallback_base_url = "file:///v1"; }, "回退模型服务地址须使用 HTTP 或 HTTPS"},
    // 23
    {"quiet 23:59 00:00", [](Settings& s) { s.quiet_start = "23:59"; s.quiet_end = "00:00"; }, nullptr},
    {"quiet start 24:00", [](Settings& s) { s.quiet_start = "24:00"; }, kQuiet},
    {"quiet end 23:60", [](Settings& s) { s.quiet_end = "23:60"; }, kQuiet},
    {"quiet start 7:30", [](Settings& s) { s.quiet_start = "7:30"; }, kQuiet},
};

// Rows with two faults settle which one is reported. Speech profiles are walked in key order, with
// key and values checked together: fr is refused before the bad speed of zh is reached, yet the
// bad pitch of en comes before fr. Letter case counts as well: "Standard" and "EN" are refused,
// and ids made of 'B' and 'b' are two different projects.
TEST(SettingsValidationTest, EachCheckAtAndBeyondItsLimits) {
  // The rows start from a plain Settings, not from defaults(), so the defaults need this check of
  // their own.
  ASSERT_EQ(Settings::defaults().validate(), std::nullopt);
  for (const Case& c : kCases) {
    // Has to stay inside the loop: with one shared object, the first refused row would make later
    // rows report its error.
    Settings s;
    c.change(s);
    const auto got = s.validate();
    if (c.error) {
      // Compares the text and not just the fact of failure, so a row refused by a different check
      // than the one it is about does not pass unnoticed.
      EXPECT_EQ(got, std::optional<std::string>(c.error)) << c.name;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.name;
    }
  }
}

// Four faults are present from the start and are mended in the order they are reported: context
// budget, theme, speech address, quiet hours. Reordering these checks in validate() makes this
// test fail.
TEST(SettingsValidationTest, FirstFailingCheckDecides) {
  Settings s;
  s.quiet_start = "24:00";
  s.speech.base_url = "x";
  s.theme = "blue";
  s.summary.context_tokens = 1;
  EXPECT_EQ(s.validate(), kContext);
  s.summary.context_tokens = 4096;
  EXPECT_EQ(s.validate(), "外观设置无效");
  s.theme = "dark";
  EXPECT_EQ(s.validate(), kUrl);
  // A host of a single label is accepted as a URL, which leaves the quiet start as the only fault.
  s.speech.base_url = "https://x";
  EXPECT_EQ(s.validate(), kQuiet);
  // quiet_start still holds 24:00, so the duplicate id is reported because the rules are checked
  // before the quiet hours.
  s.agents.rules = {rule('a'), rule('a')};
  EXPECT_EQ(s.validate(), kAgents);
}

TEST(SettingsValidationTest, ProjectAliases) {
  EXPECT_TRUE(valid_project_alias("shop"));
  // The limit of 48 counts characters, not bytes: this alias takes 144 bytes and passes, and one
  // more character is refused.
  EXPECT_TRUE(valid_project_alias(repeat("店", 48)));
  EXPECT_FALSE(valid_project_alias(repeat("店", 49)));
  // Besides blank text, slashes and line breaks, the list has U+2066 and U+202A, invisible
  // characters that control text direction and can make an alias display in another order than it
  // is stored.
  for (std::string_view bad : {"", " \t", "a\\b", "a/b", "a\nb", "a\u2066b", "a\u202Ab"}) {
    EXPECT_FALSE(valid_project_alias(bad)) << bad;
  }
  // An empty alias is refused by valid_project_alias but accepted inside a rule, where it means
  // that no alias is set. A blank alias such as two spaces is refused in both places.
  EXPECT_EQ(validate_agent_rules({rule('a', ""), rule('F', "x")}), std::nullopt);
}

}  // namespace
}  // namespace vurn::domain::model

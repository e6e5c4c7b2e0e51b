#include "app/actions/connection_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/core/providers/available_voices.h"
#include "app/core/connection_checks/connection_checks.h"
#include "app/core/providers/provider_config.h"
#include "app/core/secrets/save_secret.h"
#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "domain/model/speech_settings_for_site.h"
#include "domain/url/url_origin.h"
#include "integrations/ai/spoken_summary.h"
#include "integrations/content/content_language.h"
#include "integrations/speech/speech_credentials.h"
#include "storage/stores/meta/values.h"
#include "support/child_process.h"
#include "support/captured_log.h"
#include "support/chat_service.h"
#include "support/loopback_http.h"
#include "support/spoken_mp3.h"
#include "support/temp_dir.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using namespace std::chrono_literals;
using domain::model::Settings;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;

// Two different valid ids, so a test can tell a stop of the running preview from a stop of another
// one.
constexpr const char* kPreviewId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kOtherId = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";

// The test key of the fake services; never a real one.
constexpr const char* kKey = "test-key-one";

class ConnectionActionsTest : public playback::testing::PlaybackTest {
 protected:
  // Three different keys, so the Authorization header a service receives shows which credential
  // was chosen: the primary summary, its fallback or OpenAI speech.
  platform::LaunchSnapshot launch() const override {
    return {{"VURN_SUMMARY_API_KEY", "sk-primary"},
            {"VURN_SUMMARY_FALLBACK_API_KEY", "sk-fallback"},
            {"VURN_OPENAI_TTS_API_KEY", "sk-tts"}};
  }
  void SetUp() override {
    PlaybackTest::SetUp();
    // The actions share session_ with the fixture, so a test that overwrites the object changes
    // what later previews see.
    add_connection_actions(table_, playback::PreviewOptions{session_, 20ms});
  }
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    PlaybackTest::TearDown();
  }

  router::ActionResult dispatch(const std::string& name, const std::string& params) {
    router::ActionCall call{core_.get(), &core_->db, &context_};
    return run(table_.dispatch(call, name, json::parse(params).value()));
  }
  // A string answer is returned bare, without JSON quotes, other values as JSON text, and a
  // failure behind "error: ".
  std::string outcome(const std::string& name, const std::string& params) {
    auto answer = dispatch(name, params);
    if (!answer) return "error: " + answer.error().message();
    return answer->is_string() ? answer->as_string() : json::to_text(*answer);
  }
  // Without an id the source_id field is left out altogether, which is a different case from a
  // wrong id: "mail" alone reports a missing mailbox source, "mail" with "src-1" an unknown one.
  std::string test_kind(const std::string& kind, std::optional<std::string> id = std::nullopt) {
    json::Object params;
    params["kind"] = kind;
    if (id) params["source_id"] = *id;
    return outcome("test_connection", json::to_text(json::Value(std::move(params))));
  }
  template <class F>
  void change_settings(F change) {
    // The change is made in place while the settings lock is held. A lock that can't be had yields
    // false, and the assertion below then fails instead of the change being lost silently.
    auto apply = [](core::AppCore& core, F change) -> boost::asio::awaitable<bool> {
      auto guard = co_await core::await_settings_lock(core.settings);
      if (!guard) co_return false;
      change(*guard->settings);
      co_return true;
    };
    ASSERT_TRUE(run(apply(*core_, std::move(change))));
  }
  template <class F>
  void change_delivery(F change) {
    // The same pattern for the delivery state, under its own lock. It can be called while a
    // preview runs on another thread.
    auto apply = [](core::AppCore& core, F change) -> boost::asio::awaitable<bool> {
      auto state = co_await core.delivery.lock();
      if (!state) co_return false;
      change(**state);
      co_return true;
    };
    ASSERT_TRUE(run(apply(*core_, std::move(change))));
  }
  std::optional<std::string> meta(const std::string& key) {
    return run(storage::db::meta_value(core_->db, key)).value();
  }
  void set_meta(const std::string& key, const std::string& value) {
    ASSERT_TRUE(run(storage::db::set_meta_value(core_->db, key, value)).has_value());
  }
  // The key is saved for the origin of the speech address in use at that moment, so base_url has
  // to be set first. A later change of the path alone keeps the same origin.
  void save_minimax_key(const std::string& value) {
    const std::string endpoint = run(core_->settings.copy())->speech.base_url;
    auto saved = run(core::save_secret(*core_, &context_, "minimax", value, domain::url::url_origin(endpoint),
                                       std::nullopt));
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }

  // Waits until a preview player sounds; false after 5 s.
  bool wait_for_sound(int players) {
    for (int i = 0; i < 500; ++i) {
      // The count matters once one preview replaces another: a playing player alone could still be
      // the first one, so waiting for two also needs players_made to reach 2.
      const bool playing = sound_->with([&](auto& s) { return s.playing_player && s.players_made >= players; });
      if (playing) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // A lock that fails counts as not empty, so the expectation can't pass by accident.
  bool slot_empty() {
    auto read = [](core::AppCore& core) -> boost::asio::awaitable<bool> {
      auto slot = co_await core.delivery.preview_slot.lock();
      co_return slot && !(**slot).has_value();
    };
    return run(read(*core_));
  }
  // Runs the blocking action on its own thread. The future must be kept: one made by std::async
  // waits in its destructor, so dropping it would make the call synchronous.
  std::future<std::string> start(const std::string& kind, const std::string& id) {
    return std::async(std::launch::async, [this, kind, id] { return test_kind(kind, id); });
  }

  std::shared_ptr<playback::testing::FixedSystemState> session_ =
      std::make_shared<playback::testing::FixedSystemState>(playback::testing::session(false));
  control::RequestContext context_ = [] {
    control::RequestContext c;
    c.connection_id = "c1";
    c.alive = std::make_shared<std::atomic<bool>>(true);
    return c;
  }();
  router::ActionTable table_;
};

TEST_F(ConnectionActionsTest, KindsAndPreviewRequestsAreCheckedBeforeAnyWork) {
  // The cases show exact matching: "Summary" with a capital is unknown, and a language prefix with
  // nothing after it is unsupported. A stop with a valid id succeeds even when no preview runs.
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
      {"minimax_custom", std::nullopt, "error: 未知连接类型"},
      {"system", std::nullopt, "error: 未知连接类型"},
      {"Summary", std::nullopt, "error: 未知连接类型"},
      {"mail", std::nullopt, "error: 缺少邮箱来源"},
      {"mail", "src-1", "error: 来源不存在"},
      {"voice_preview_active", std::nullopt, "error: Invalid preview ID"},
      {"voice_preview_active", "not-a-uuid", "error: Invalid preview ID"},
      {"voice_preview_stop", "12345", "error: Invalid preview ID"},
      {"voice_preview_lang_fr", kPreviewId, "error: Unsupported preview language"},
      {"voice_preview_lang_", kPreviewId, "error: Unsupported preview language"},
      {"voice_preview_moon", kPreviewId, "error: Unknown MiniMax site"},
      {"voice_preview_stop", kPreviewId, "stopped"},
      {"summary_fallback", std::nullopt, "error: 请先开启回退模型并填写模型标识"},
  };
  for (const auto& [kind, id, text] : cases) EXPECT_EQ(test_kind(kind, id), text) << kind;
  EXPECT_EQ(meta("sample_completed"), std::nullopt);
}

TEST_F(ConnectionActionsTest, ALockedHistoryRefusesBothActions) {
  // The tests need a lock to exist, not one that can be opened, so any text serves as the stored
  // hash.
  change_delivery([](core::DeliveryState& s) { s.history_lock = core::HistoryLock::from_stored_hash("hash"); });
  // Without the lock this kind is answered as unknown, so the lock is checked before the kind.
  EXPECT_EQ(test_kind("minimax_custom"), "error: 请先解锁历史消息");
  EXPECT_EQ(test_kind("voice_preview_stop", kPreviewId), "error: 请先解锁历史消息");
  EXPECT_EQ(outcome("get_available_voices", "{}"), "error: 请先解锁历史消息");
}

// The system voice speaks the previews into the stand-in sound system.
class VoicePreviewTest : public ConnectionActionsTest {
 protected:
  void SetUp() override {
    ConnectionActionsTest::SetUp();
    change_settings([](Settings& s) { s.speech.provider = "system"; });
  }
};

TEST_F(VoicePreviewTest, TheSettingsMustLetThePreviewBeHeard) {
  struct Case {
    std::string name;
    std::function<void(Settings&)> change;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"caption only", [](Settings& s) { s.caption_mode = "only"; }, "error: 请先退出纯字幕模式再试听"},
      {"muted", [](Settings& s) { s.muted = true; }, "error: 请先取消静音并调高播报音量"},
      {"volume 0", [](Settings& s) { s.speech.volume = 0.0F; }, "error: 请先取消静音并调高播报音量"},
  };
  for (const auto& c : cases) {
    // Each case starts from the same settings: they are copied here and put back after the call,
    // so a refusal can't come from the change of an earlier case.
    const Settings before = *run(core_->settings.copy());
    change_settings(c.change);
    EXPECT_EQ(test_kind("voice_preview_active", kPreviewId), c.text) << c.name;
    change_settings([before](Settings& s) { s = before; });
  }
  // The refusals come before any player is made, not after a silent one.
  EXPECT_EQ(sound_->with([](auto& s) { return s.players_made; }), 0);
}

TEST_F(VoicePreviewTest, ALockedSessionKeepsThePreviewSilentAndUnrecorded) {
  *session_ = playback::testing::FixedSystemState(playback::testing::session(true));
  EXPECT_EQ(test_kind("voice_preview_active", kPreviewId), "error: 当前无法播放试听");
  EXPECT_EQ(sound_->with([](auto& s) { return s.playing_player.has_value(); }), false);
  EXPECT_EQ(meta("voice_site_test:system"), std::nullopt);
  EXPECT_EQ(meta("sample_completed"), std::nullopt);
  // The slot is free again: a stop finds nothing.
  EXPECT_TRUE(slot_empty());
}

TEST_F(VoicePreviewTest, APreviewPlayedToItsEndRecordsTheVoiceAndTheSample) {
  // The id is accepted in braces too, as {6f1c...}.
  auto preview = start("voice_preview_lang_en", std::string("{") + kPreviewId + "}");
  ASSERT_TRUE(wait_for_sound(1));
  sound_->end_sound();
  EXPECT_EQ(preview.get(), "completed");
  Settings previewed = *run(core_->settings.copy());
  // The record is signed for the speech settings with the English voice chosen, so the same choice
  // is applied to this copy before the expected signature is computed. Signing the settings as
  // saved could give a different text.
  domain::model::profile_voice_for_language(previewed.speech, "en");
  EXPECT_EQ(meta("voice_site_test:system"), integrations::speech::sign_voice_test(previewed.speech, ""));
  EXPECT_EQ(meta("sample_completed"), "true");
  EXPECT_TRUE(slot_empty()) << "the slot is released";
}

TEST_F(VoicePreviewTest, ANewPreviewOrAStopOfItsOwnIdEndsARunningOne) {
  auto first = start("voice_preview_active", kPreviewId);
  ASSERT_TRUE(wait_for_sound(1));
  // The second start needs no stop before it: it ends the first preview, whose caller gets the
  // stopped error.
  auto second = start("voice_preview_active", kOtherId);
  EXPECT_EQ(first.get(), "error: 试听已停止");
  ASSERT_TRUE(wait_for_sound(2));
  EXPECT_EQ(test_kind("voice_preview_stop", kPreviewId), "stopped") << "another id: the second goes on";
  // A timeout is the wanted result: 200 ms after the stop with the first id, the second preview is
  // still running.
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  // This spells kOtherId with its last group in capitals, so ids are compared by value and not
  // letter by letter.
  EXPECT_EQ(test_kind("voice_preview_stop", std::string(kOtherId).substr(0, 8) + "-" + "4e5f-4a6b-8c7d-8E9F0A1B2C3D"),
            "stopped");
  EXPECT_EQ(second.get(), "error: 试听已停止");
  EXPECT_EQ(meta("sample_completed"), std::nullopt) << "an interrupted preview records nothing";
}

TEST_F(VoicePreviewTest, MutingThePlayerEndsAPlayingPreview) {
  auto preview = start("voice_preview_active", kPreviewId);
  ASSERT_TRUE(wait_for_sound(1));
  // Here the mute is set in the delivery state during playback; the muted setting, by contrast,
  // refuses a preview before it starts.
  change_delivery([](core::DeliveryState& s) { s.muted = true; });
  // The sound is never ended by the test, so the mute alone must finish the call within two
  // seconds.
  ASSERT_EQ(preview.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(preview.get(), "error: 试听已停止");
  EXPECT_EQ(meta("voice_site_test:system"), std::nullopt);
}

// The summary service and its fallback on loopback chat services.
class SummaryTestTest : public ConnectionActionsTest {
 protected:
  void SetUp() override {
    ConnectionActionsTest::SetUp();
    // Each credential origin equals the origin of its service's address, and reuse is off, so the
    // fallback is asked with its own key. Style and language are fixed because the expected system
    // prompts are built from them.
    change_settings([this](Settings& s) {
      s.summary.base_url = primary_.base_url() + "/v1";
      s.summary.model = "primary-model";
      s.summary.credential_origin = primary_.base_url();
      s.summary.fallback_enabled = true;
      s.summary.fallback_base_url = fallback_.base_url() + "/v1";
      s.summary.fallback_model = "fallback-model";
      s.summary.fallback_reuse_key = false;
      s.summary.fallback_credential_origin = fallback_.base_url();
      s.summary.style = "concise";
      s.output_language = "zh";
    });
  }
  // Builds a well-formed reply whose one variable part is the source id. The tests can thus make
  // an answer valid or invalid by the id alone.
  static ScriptedAnswer answer_with(std::string id) {
    json::Object content;
    content["source_ids"] = json::Array{json::Value(std::move(id))};
    content["summary"] = "连接测试已收到。";
    return test::chat_reply(json::Value(std::move(content)));
  }
  LoopbackHttpServer primary_;
  LoopbackHttpServer fallback_;
};

TEST_F(SummaryTestTest, ThePrimaryTestSendsTheTestRecordAndChecksTheAnswer) {
  // Empties the log first, so the count below covers the lines of this test and not those of
  // earlier ones.
  test::CapturedLog::get().take();
  primary_.add(answer_with("vurn-connection-test"));
  EXPECT_EQ(test_kind("summary"), "Summary provider returned a valid summary with its source ID");
  const auto requests = primary_.requests();
  ASSERT_EQ(requests.size(), 1U);
  auto chat = test::read_chat_request(requests[0]);
  ASSERT_TRUE(chat.has_value());
  EXPECT_EQ(chat->authorization, "Bearer sk-primary");
  // One source with an empty name, which is what the primary test's prompt is built for; the
  // fallback test names a webhook instead.
  const std::vector<std::string> none{""};
  EXPECT_EQ(chat->system, integrations::spoken_summary_prompt(none, true) +
                              std::string(integrations::content::OUTPUT_LANGUAGE_ZH) +
                              std::string(integrations::content::style_line("concise")));
  // The whole user message is compared, so any added field or user data would fail the test.
  EXPECT_EQ(json::to_text(chat->user),
            R"({"events":[{"body":"This is a test record. No user data is included.","id":"vurn-connection-test",)"
            R"("source":"VURN local test","title":"Connection test"}]})");
  const auto lines = test::CapturedLog::get().take();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("SUMMARY_TEST_OK valid_summary_with_source_id") != std::string::npos;
                          }),
            1);

  primary_.add(answer_with("another-id"));
  EXPECT_EQ(test_kind("summary"), "error: Summary referenced missing or unknown source event IDs");
  // The fallback is enabled yet not asked: an answer that names a wrong id is reported as it is,
  // unlike the 503 in the next test.
  EXPECT_TRUE(fallback_.requests().empty());
}

TEST_F(SummaryTestTest, ThePrimaryTestMayPassThroughTheFallback) {
  primary_.add(ScriptedAnswer::of(503, R"({"error":{"message":"busy"}})"));
  fallback_.add(answer_with("vurn-connection-test"));
  // The text is that of the primary test even though the fallback gave the answer, so the request
  // count below is what shows the detour.
  EXPECT_EQ(test_kind("summary"), "Summary provider returned a valid summary with its source ID");
  EXPECT_EQ(fallback_.requests().size(), 1U);
}

TEST_F(SummaryTestTest, TheFallbackTestAsksTheFallbackAloneWithTheWebhookRule) {
  // The other output language changes the middle part of the expected prompt, so the language is
  // seen to follow the settings.
  change_settings([](Settings& s) { s.output_language = "en"; });
  fallback_.add(answer_with("vurn-connection-test"));
  EXPECT_EQ(test_kind("summary_fallback"), "Fallback summary provider returned a valid summary with its source ID");
  ASSERT_EQ(fallback_.requests().size(), 1U);
  // The primary is set up and would be reachable, so an empty list shows that the fallback was
  // asked directly.
  EXPECT_TRUE(primary_.requests().empty());
  auto chat = test::read_chat_request(fallback_.requests()[0]);
  ASSERT_TRUE(chat.has_value());
  EXPECT_EQ(chat->authorization, "Bearer sk-fallback");
  EXPECT_EQ(chat->model, "fallback-model");
  const std::vector<std::string> webhook{"webhook"};
  EXPECT_EQ(chat->system, integrations::spoken_summary_prompt(webhook, true) +
                              std::string(integrations::content::OUTPUT_LANGUAGE_EN) +
                              std::string(integrations::content::style_line("concise")));
  EXPECT_NE(fallback_.requests()[0].body.find(R"("max_tokens":512)"), std::string::npos);

  // The wrong id begins with the right one, so a match on the prefix would not be enough to refuse
  // it.
  fallback_.add(answer_with("vurn-connection-test-2"));
  EXPECT_EQ(test_kind("summary_fallback"), "error: Summary referenced missing or unknown source event IDs");
}

using test::hex;
using test::spoken_mp3;

// MiniMax speech and its voice list on one loopback service.
class MinimaxTest : public ConnectionActionsTest {
 protected:
  // The saved provider stays "system" while the tests ask for MiniMax kinds, so the kind has to
  // select the provider by itself. The key is saved last because it belongs to the origin of the
  // address set just before.
  void SetUp() override {
    ConnectionActionsTest::SetUp();
    change_settings([this](Settings& s) {
      s.speech.provider = "system";
      s.speech.base_url = server_.base_url() + "/v1/t2a_v2";
      s.speech.original_endpoint.reset();
      s.output_language = "zh";
    });
    save_minimax_key(kKey);
  }
  // The audio travels as hex text inside the JSON, not as a binary body, and must be real MP3 data
  // for the test to pass.
  static ScriptedAnswer speech_answer() {
    return ScriptedAnswer::of(200, R"({"base_resp":{"status_code":0,"status_msg":"success"},"data":{"status":2,)"
                                   R"("audio":")" + hex(spoken_mp3()) + R"("},"extra_info":{"audio_format":"mp3"}})");
  }
  // The HTTP status is 200 here as well; the failure shows in status_code alone, so a check of the
  // HTTP status would miss it.
  static ScriptedAnswer billing_answer() {
    return ScriptedAnswer::of(200, R"({"base_resp":{"status_code":1008,"status_msg":"insufficient balance"}})");
  }
  // Resolves the credential the way a MiniMax test would, on a copy with the provider switched. A
  // billing block carries this fingerprint, which ties it to one key.
  std::string minimax_fingerprint() {
    Settings s = *run(core_->settings.copy());
    s.speech.provider = "minimax";
    auto config = integrations::speech::resolve_speech_credential(s, core::speech_key_lookup(core_->db));
    return config ? config->fingerprint : "<none>";
  }
  // The meta key under which a test of the current endpoint is recorded. The provider is switched
  // on the copy because the saved one is "system" and would give the key of another voice.
  std::string test_key() {
    Settings s = *run(core_->settings.copy());
    s.speech.provider = "minimax";
    return integrations::speech::voice_test_key(s).value();
  }
  LoopbackHttpServer server_;
};

TEST_F(MinimaxTest, APassedTestRecordsTheEndpointAndLiftsTheBlockOfItsKey) {
  // Stops early when no sample audio could be made, as the queued speech answers would otherwise
  // carry empty audio.
  ASSERT_FALSE(spoken_mp3().empty()) << "espeak-ng or lame missing";
  const std::string fingerprint = minimax_fingerprint();
  change_delivery([](core::DeliveryState& s) { s.tts_billing_blocked = core::BillingBlock{"another-key", "no"}; });
  server_.add(speech_answer());
  const std::string passed = test_kind("minimax");
  EXPECT_TRUE(passed.starts_with("MiniMax")) << passed;
  EXPECT_TRUE(delivery().tts_billing_blocked.has_value()) << "a block of another key stays";

  // Now the block carries the fingerprint of the key under test, so the next pass may lift it; the
  // failure that comes first must not.
  change_delivery([&](core::DeliveryState& s) { s.tts_billing_blocked = core::BillingBlock{fingerprint, "no"}; });
  server_.add(billing_answer());
  EXPECT_EQ(test_kind("minimax"), "error: MiniMax 语音余额或额度不足（状态码 1008）");
  EXPECT_TRUE(delivery().tts_billing_blocked.has_value()) << "a failed test lifts nothing";
  // The record is there but empty, which differs from std::nullopt, the value of a record that was
  // never written.
  EXPECT_EQ(meta(test_key()), "") << "a failed test of the endpoint clears its record";

  server_.add(speech_answer());
  EXPECT_TRUE(test_kind("minimax").starts_with("MiniMax"));
  EXPECT_FALSE(delivery().tts_billing_blocked.has_value());
  // The expected signature is computed from the settings with the provider switched to MiniMax,
  // together with the key that was saved.
  Settings s = *run(core_->settings.copy());
  s.speech.provider = "minimax";
  EXPECT_EQ(meta(test_key()), integrations::speech::sign_voice_test(s.speech, kKey));
  // Three tests and three requests, so the billing failure was not tried again.
  EXPECT_EQ(server_.requests().size(), 3U);
  EXPECT_EQ(server_.requests()[0].headers.at("authorization"), std::string("Bearer ") + kKey);
}

TEST_F(MinimaxTest, ASiteTestWritesOnlyAfterAPass) {
  Settings global = *run(core_->settings.copy());
  // The record key is taken from the speech settings of the global site, not from the loopback
  // address, so "earlier" stands in the record which that site's test would write.
  global.speech = *domain::model::speech_settings_for_site(global.speech, "global");
  global.speech.provider = "minimax";
  const std::string global_key = integrations::speech::voice_test_key(global).value();
  set_meta(global_key, "earlier");
  // No key is saved for the global site: the test fails before any request.
  EXPECT_EQ(test_kind("minimax_global"), "error: 请先为当前 MiniMax 服务地址保存 API Key");
  EXPECT_EQ(meta(global_key), "earlier");

  // This kind uses the loopback address and its saved key, so the request does go out and fails at
  // the service. The plain "minimax" kind empties its record after such a failure; a site test
  // leaves it unwritten.
  server_.add(billing_answer());
  EXPECT_EQ(test_kind("minimax_original"), "error: MiniMax 语音余额或额度不足（状态码 1008）");
  EXPECT_EQ(meta(test_key()), std::nullopt) << "a failed site test writes nothing";
  server_.add(speech_answer());
  EXPECT_TRUE(test_kind("minimax_original").starts_with("MiniMax"));
  EXPECT_EQ(meta(test_key()).value_or("").size(), 64U);
}

TEST_F(MinimaxTest, AnOpenAiSpeechTestLiftsTheBlockOfItsKeyAndRecordsNothing) {
  ASSERT_FALSE(spoken_mp3().empty()) << "espeak-ng or lame missing";
  change_settings([this](Settings& s) {
    s.speech.openai.base_url = server_.base_url() + "/v1";
    s.speech.openai.model = "tts-1";
  });
  Settings openai = *run(core_->settings.copy());
  // Switched on a copy, like the MiniMax helpers do, so the block gets the fingerprint of the
  // OpenAI key while the saved provider stays "system".
  openai.speech.provider = "openai";
  auto config = integrations::speech::resolve_speech_credential(openai, core::speech_key_lookup(core_->db));
  ASSERT_TRUE(config.has_value()) << config.error().message;
  change_delivery([&](core::DeliveryState& s) { s.tts_billing_blocked = core::BillingBlock{config->fingerprint, "no"}; });

  // A failed test must leave the block in place even though its fingerprint matches.
  server_.add(ScriptedAnswer::of(500, "{}"));
  const std::string failed = test_kind("tts_openai");
  EXPECT_TRUE(failed.starts_with("error: OpenAI")) << failed;
  EXPECT_TRUE(delivery().tts_billing_blocked.has_value());

  // OpenAI speech answers with the MP3 bytes as the body, without the JSON and hex of MiniMax.
  server_.add(ScriptedAnswer::of(200, spoken_mp3()));
  const std::string passed = test_kind("tts_openai");
  EXPECT_TRUE(passed.find("returned valid MP3 audio") != std::string::npos) << passed;
  EXPECT_FALSE(delivery().tts_billing_blocked.has_value());
  ASSERT_EQ(server_.requests().size(), 2U);
  EXPECT_EQ(server_.requests()[1].target, "/v1/audio/speech");
  EXPECT_EQ(server_.requests()[1].headers.at("authorization"), "Bearer sk-tts");
  EXPECT_EQ(meta("voice_site_test:tts_openai"), std::nullopt);
}

// One voice for each of three languages, so the filter by output language leaves exactly one for
// "zh" and one for "en". The Japanese voice has no name and must not appear in either list.
ScriptedAnswer voices_answer() {
  return ScriptedAnswer::of(200, R"({"base_resp":{"status_code":0},"system_voice":[
      {"voice_id":"English_Trustworthy_Man","voice_name":"Trustworthy Man"},
      {"voice_id":"Chinese (Mandarin)_Lady","voice_name":"女士","description":["温柔女声"]},
      {"voice_id":"Japanese_Boy","description":["少年"]}]})");
}

TEST_F(MinimaxTest, VoicesAreFetchedOncePerEndpointAndKey) {
  // Four answers for the four fetches of this test: the first call, the refresh, the call after
  // the key change and the one through the action.
  for (int i = 0; i < 4; ++i) server_.add(voices_answer());
  // A cache of its own, handed in by pointer, keeps lists fetched elsewhere from changing the
  // request counts.
  integrations::speech::VoiceListCache cache;
  auto voices = [&](bool refresh) {
    auto got = run(core::get_available_voices(*core_, &context_, refresh, &cache));
    if (!got) return "error: " + got.error().message();
    std::string ids;
    for (const auto& v : *got) ids += v.id + ";";
    return ids;
  };
  EXPECT_EQ(voices(false), "Chinese (Mandarin)_Lady;");
  EXPECT_EQ(voices(false), "Chinese (Mandarin)_Lady;");
  EXPECT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(server_.requests()[0].target, "/v1/get_voice");
  EXPECT_EQ(server_.requests()[0].body, R"({"voice_type":"system"})");
  // The cache holds the list before the language filter, so a new language needs no new request.
  change_settings([](Settings& s) { s.output_language = "en"; });
  EXPECT_EQ(voices(false), "English_Trustworthy_Man;") << "the cached list serves the other language";
  EXPECT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(voices(true), "English_Trustworthy_Man;");
  EXPECT_EQ(server_.requests().size(), 2U);
  // The address stays the same and no refresh is asked for, so the third request comes from the
  // changed key alone.
  save_minimax_key("test-key-two");
  EXPECT_EQ(voices(false), "English_Trustworthy_Man;");
  EXPECT_EQ(server_.requests().size(), 3U);
  EXPECT_EQ(server_.requests()[2].headers.at("authorization"), "Bearer test-key-two");

  // The list is read through the action too, in the voice record's form.
  auto answer = dispatch("get_available_voices", R"({"refresh": true})");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(json::to_text(*answer),
            R"([{"description":[],"id":"English_Trustworthy_Man","kind":"system","language":"en",)"
            R"("name":"Trustworthy Man"}])");
}

TEST_F(MinimaxTest, VoiceListFailuresKeepNothingCached) {
  integrations::speech::VoiceListCache cache;
  auto voices = [&](bool refresh) {
    auto got = run(core::get_available_voices(*core_, &context_, refresh, &cache));
    return got ? std::to_string(got->size()) : "error: " + got.error().message();
  };
  // HTTP 200 with a status_code other than 0 is a failure, and the code is quoted in the error
  // text.
  server_.add(ScriptedAnswer::of(200, R"({"base_resp":{"status_code":2013}})"));
  EXPECT_EQ(voices(false), "error: 音色列表查询失败（服务状态 2013），请检查已保存的密钥和服务地址");
  EXPECT_FALSE(cache.entry.has_value());
  // A null list is read as an empty one and not as an error.
  server_.add(ScriptedAnswer::of(200, R"({"base_resp":{"status_code":0},"system_voice":null})"));
  EXPECT_EQ(voices(false), "0");
  // The refresh makes sure the service is asked again whatever the call before left behind. After
  // its failure there must be no entry that a later call could take for a good list.
  server_.add(ScriptedAnswer::of(500, "{}"));
  EXPECT_EQ(voices(true), "error: Provider returned HTTP 500");
  EXPECT_FALSE(cache.entry.has_value());

  // The endpoint changes while the list is asked for.
  ScriptedAnswer slow = voices_answer();
  // The delay holds the answer back for half a second, which gives the settings change time to
  // land while the request is open.
  slow.delay_before_head = 500ms;
  server_.add(slow);
  // Counted before the call starts; once the count rises, the request has left with the old
  // address.
  const std::size_t asked = server_.requests().size();
  auto pending = std::async(std::launch::async, [&] { return voices(true); });
  ASSERT_TRUE(vurn::testing::eventually([&] { return server_.requests().size() > asked; }));  // in flight
  // Only the path changes, so the key's origin still fits. The list that arrives belongs to the
  // old address and is refused, though the answer itself is valid.
  change_settings([this](Settings& s) { s.speech.base_url = server_.base_url() + "/v2/t2a_v2"; });
  EXPECT_EQ(pending.get(), "error: 服务地址已更改，请刷新音色列表");

  // The voice address is derived from the speech address, as /v1/t2a_v2 gave /v1/get_voice above.
  // With a slash at the end the path no longer has the expected form, and the call fails instead
  // of guessing.
  change_settings([this](Settings& s) { s.speech.base_url = server_.base_url() + "/v1/t2a_v2/"; });
  EXPECT_EQ(voices(false), "error: 音色服务地址无效");
}

}  // namespace
}  // namespace vurn::app::actions

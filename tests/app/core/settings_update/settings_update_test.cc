/*
 * Sends JSON patches through the settings update of a running core and compares the stored
 * settings, the settings in force and the delivery state afterwards. The order of effects is part
 * of what is tested: a stale expected revision is refused before anything is muted, while a mute
 * takes effect before the rest of the patch is checked. Calls to the host also come before the
 * save and are taken back when it is refused. The second fixture name groups the tests on launch
 * overrides, keys bound to an endpoint, site switches and the host.
 */
#include "app/core/settings_update/settings_update.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "domain/minimax/minimax_site.h"
#include "domain/url/url_origin.h"
#include "platform/clock/wall_clock.h"
#include "storage/config/secrets.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/settings/revision.h"

namespace vurn::app::core {
namespace {

namespace json = domain::json;
using domain::model::Settings;

class SettingsUpdateTest : public playback::testing::PlaybackTest {
 protected:
  // Text that is not JSON also ends as an error here, so a test that accepts any refusal has to
  // pass a well-formed patch to prove something about the update.
  Result<Settings> update(const std::string& patch, std::optional<std::uint64_t> expected = std::nullopt) {
    auto value = json::parse(patch);
    if (!value) return std::unexpected(value.error());
    return run(update_settings(*core_, std::move(*value), expected));
  }
  // Success becomes "<ok>", which lets a single comparison cover both outcomes and prints the
  // error text when an update fails unexpectedly.
  std::string error_of_update(const std::string& patch, std::optional<std::uint64_t> expected = std::nullopt) {
    auto done = update(patch, expected);
    return done ? std::string("<ok>") : done.error().message();
  }
  // Loads from the database, so it shows what was saved. in_force() copies the settings the core
  // works with, which can differ by the overrides of the launch environment. A failed load is
  // reported and the test goes on with default-made settings.
  Settings stored() {
    auto loaded = run(storage::db::load_settings(core_->db));
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(Settings{});
  }
  Settings in_force() { return run(core_->settings.copy()).value(); }
  std::uint64_t revision() { return run(storage::db_settings::settings_revision(core_->db)).value(); }
  // The mute is also kept as a flag in the delivery state, apart from both copies of the settings,
  // and can be set while neither of them is.
  bool delivery_muted() {
    return with_state([](DeliveryState& s) { return s.muted; });
  }
  // Launch variables are handed over at opening, so changing them takes a close and a new open.
  void reopen(platform::LaunchSnapshot launch) {
    close();
    auto opened = open_with(std::move(launch));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
  }
};

TEST_F(SettingsUpdateTest, LegacySwitchesAndMutesFoldAsTheyAreStored) {
  struct Case {
    const char* patch;
    bool muted;
    std::optional<std::int64_t> muted_until;
  };
  // The cases run in this order on one core, and some need what an earlier one left. The second
  // clears the mute set by the first, the fifth shows that "muted": false also drops the end time
  // set by the fourth, and the last removes the one set by the sixth. In the third, an explicit
  // "muted" wins over the legacy switch.
  const std::vector<Case> cases = {
      {R"({"paused": true})", true, std::nullopt},
      {R"({"quiet": false})", false, std::nullopt},
      {R"({"quiet": true, "muted": false})", false, std::nullopt},
      {R"({"muted": false, "muted_until": 4102444800000})", false, 4102444800000},
      {R"({"muted": false})", false, std::nullopt},
      {R"({"muted_until": 4102444800000})", false, 4102444800000},
      {R"({"muted_until": null})", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    auto saved = update(c.patch);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    const Settings s = stored();
    EXPECT_EQ(s.muted, c.muted);
    // The legacy switches are input only: {"paused": true} is stored as muted true with paused
    // false.
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(s.quiet);
    EXPECT_EQ(s.muted_until, c.muted_until);
    EXPECT_EQ(in_force().muted, c.muted);
    EXPECT_EQ(delivery_muted(), c.muted);
  }
}

TEST_F(SettingsUpdateTest, RevisionIsCheckedAndEverySaveAdvancesIt) {
  const std::uint64_t before = revision();
  EXPECT_EQ(error_of_update(R"({"muted": true})", before + 1),
            "CONFIGURATION_CONFLICT: Settings changed; reload before saving");
  EXPECT_FALSE(delivery_muted()) << "a refused revision mutes nothing";
  EXPECT_EQ(revision(), before);
  // A save counts even when it changes nothing: {} moves the revision by one, with a matching
  // expected revision or with none at all. The array further down is valid JSON but not an object,
  // so it is refused and the revision stays at before + 2.
  EXPECT_EQ(error_of_update("{}", before), "<ok>");
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(error_of_update("{}"), "<ok>");
  EXPECT_EQ(revision(), before + 2);
  EXPECT_EQ(error_of_update("[1]"), kSettingsPatchNotObjectText);
  EXPECT_EQ(revision(), before + 2);
}

TEST_F(SettingsUpdateTest, ARefusedPatchKeepsItsEarlyMute) {
  // The bad quiet_start is found only after the mute has reached the delivery state, and the
  // refusal does not take it back. Delivery is therefore muted while the store still says
  // otherwise.
  EXPECT_NE(error_of_update(R"({"muted": true, "quiet_start": "25:99"})"), "<ok>");
  EXPECT_TRUE(delivery_muted());
  EXPECT_FALSE(stored().muted) << "nothing was stored";
}

TEST_F(SettingsUpdateTest, PatchRefusalsNameTheirCause) {
  struct Case {
    const char* patch;
    const char* error;
  };
  // A null error accepts any refusal, for a case whose text is not fixed here.
  const std::vector<Case> cases = {
      {R"({"speech": {"speed": "fast"}})", nullptr},
      {R"({"speech": {"original_endpoint": "https://elsewhere.example/v1/t2a_v2"}})", kOriginalEndpointChangedText},
  };
  const std::uint64_t before = revision();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    const std::string error = error_of_update(c.patch);
    EXPECT_NE(error, "<ok>");
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
  EXPECT_EQ(revision(), before);
}

TEST_F(SettingsUpdateTest, TheCalendarLinkIsNotASetting) {
  ASSERT_EQ(error_of_update(R"({"calendar_ics_url": "https://cal.example/feed.ics", "calendar_enabled": true})"),
            "<ok>");
  // The link is left out without an error, and the rest of the same patch is saved.
  EXPECT_EQ(stored().calendar_ics_url, "");
  EXPECT_TRUE(stored().calendar_enabled);
}

TEST_F(SettingsUpdateTest, ALegacyCalendarLinkMovesIntoItsCredential) {
  // A patch cannot bring the link into the settings, as the test above shows, so it is planted in
  // the copy in memory while the settings lock is held.
  auto plant = [](AppCore& core) -> boost::asio::awaitable<bool> {
    auto guard = co_await await_settings_lock(core.settings);
    if (!guard) co_return false;
    guard->settings->calendar_ics_url = "webcal://cal.example/team.ics";
    co_return true;
  };
  ASSERT_TRUE(run(plant(*core_)));
  // Drops the lines logged so far, so that the search below sees only those of the update.
  test::CapturedLog::get().take();
  ASSERT_EQ(error_of_update(R"({"calendar_enabled": true})"), "<ok>");
  // The patch names only calendar_enabled, yet saving it moves the link: the environment gets it
  // with webcal turned into https, and both copies of the settings end up without it.
  EXPECT_EQ(core_->environment()->get("VURN_CALENDAR_ICS_URL"), "https://cal.example/team.ics");
  EXPECT_EQ(stored().calendar_ics_url, "");
  EXPECT_EQ(in_force().calendar_ics_url, "");
  bool logged = false;
  for (const std::string& line : test::CapturedLog::get().take()) {
    logged = logged || line.find("LEGACY_CALENDAR_ICS_MIGRATED") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(SettingsUpdateTest, VoiceFollowsTheOutputLanguageProfiles) {
  ASSERT_EQ(error_of_update(R"({"output_language": "zh"})"), "<ok>");
  Settings s = stored();
  // The voice fields directly under speech mirror the profile of the output language.
  EXPECT_EQ(s.speech.voice_id, s.speech.profiles.at("zh").voice_id);
  // Copied before any change, as the reference for the switch to English below.
  const domain::model::SpeechProfile en = s.speech.profiles.at("en");

  // A speed given without a profile goes to the active voice and to the profile of the current
  // language, here zh. That is why 1.2 survives the switch to en and comes back with zh at the
  // end.
  ASSERT_EQ(error_of_update(R"({"speech": {"speed": 1.2}})"), "<ok>");
  s = stored();
  EXPECT_FLOAT_EQ(s.speech.speed, 1.2F);
  EXPECT_FLOAT_EQ(s.speech.profiles.at("zh").speed, 1.2F);

  ASSERT_EQ(error_of_update(R"({"output_language": "en"})"), "<ok>");
  s = stored();
  EXPECT_EQ(s.speech.voice_id, en.voice_id);
  EXPECT_FLOAT_EQ(s.speech.speed, en.speed);
  EXPECT_FLOAT_EQ(s.speech.profiles.at("zh").speed, 1.2F) << "the previous voice stays the zh profile";

  // The other direction: changing the profile of the language in use changes the active voice as
  // well.
  ASSERT_EQ(error_of_update(R"({"speech": {"profiles": {"en": {"voice_id": "English_Calm", "speed": 0.9, "pitch": 0}}}})"),
            "<ok>");
  s = stored();
  EXPECT_EQ(s.speech.voice_id, "English_Calm");
  EXPECT_FLOAT_EQ(s.speech.speed, 0.9F);

  ASSERT_EQ(error_of_update(R"({"output_language": "zh"})"), "<ok>");
  EXPECT_FLOAT_EQ(stored().speech.speed, 1.2F);
}

TEST_F(SettingsUpdateTest, OnePronunciationFormEmptiesTheOther) {
  // Only tone is named in the patch, and rules must be empty afterwards.
  ASSERT_EQ(error_of_update(R"({"speech": {"pronunciation_dict": {"tone": ["VURN/Vurn", "AI/A I"]}}})"), "<ok>");
  EXPECT_EQ(stored().speech.pronunciation_dict.tone.size(), 2U);
  EXPECT_TRUE(stored().speech.pronunciation_dict.rules.empty());
}

TEST_F(SettingsUpdateTest, MuteForMinutesCountsShortSpansAsOneMinute) {
  for (std::int64_t minutes : {0, 1, -5, 2}) {
    SCOPED_TRACE(minutes);
    const std::int64_t before = platform::unix_now_ms();
    ASSERT_TRUE(run(mute_for_minutes(*core_, minutes)).has_value());
    const std::int64_t after = platform::unix_now_ms();
    // 0, 1 and -5 all give 60000 ms, and 2 gives 120000.
    const std::int64_t span = minutes == 2 ? 120000 : 60000;
    const Settings s = stored();
    ASSERT_TRUE(s.muted_until.has_value());
    // The call reads the clock somewhere between before and after, so the end must lie between
    // before + span and after + span. An exact value cannot be expected.
    EXPECT_GE(*s.muted_until, before + span);
    EXPECT_LE(*s.muted_until, after + span);
    EXPECT_FALSE(s.muted);
  }
  // This many minutes does not fit into 64 bits once turned into milliseconds. The end has to stop
  // at the largest value, since a wrapped one could lie in the past and mute nothing.
  ASSERT_TRUE(run(mute_for_minutes(*core_, std::numeric_limits<std::int64_t>::max())).has_value());
  EXPECT_EQ(stored().muted_until, std::numeric_limits<std::int64_t>::max());
}

TEST_F(SettingsUpdateTest, SetMuteStateClearsAPassedTemporaryMute) {
  // 1000 ms is one second after the epoch, so this mute has long run out. The null must still
  // remove the value, both from the returned settings and from the store.
  ASSERT_EQ(error_of_update(R"({"muted_until": 1000})"), "<ok>");
  json::Value patch(json::Object{});
  patch.set("muted_until", json::Value());
  auto cleared = run(set_mute_state(*core_, std::move(patch)));
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
  EXPECT_FALSE(cleared->muted_until.has_value());
  EXPECT_FALSE(stored().muted_until.has_value());
}

TEST_F(SettingsUpdateTest, StricterDeliveryRulesInterruptThePlayback) {
  struct Case {
    const char* patch;
    bool interrupts;
  };
  // Only a change that makes delivery stricter, or changes the voice, interrupts. Turning
  // require_headphones on does and turning it off does not; an end time of 1000 has passed and
  // mutes nothing, while 4102444800000 lies far ahead.
  const std::vector<Case> cases = {
      {R"({"require_headphones": true})", true},
      {R"({"require_headphones": false})", false},
      {R"({"theme": "dark"})", false},
      {R"({"muted_until": 1000})", false},
      {R"({"muted_until": 4102444800000})", true},
      {R"({"speech": {"voice_id": "Chinese (Mandarin)_Warm"}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    // Stored anew for each case, because an interrupted job is left as queued.
    store(job("current", "playing"));
    make_current("current");
    ASSERT_EQ(error_of_update(c.patch), "<ok>");
    // The name needs its class here: stored() of this fixture hides the one of the base, which
    // looks up a job by its id.
    const auto after = playback::testing::PlaybackTest::stored("current");
    if (c.interrupts) {
      // An interrupted job goes back to the queue with a reason and is not ended.
      EXPECT_EQ(after.status, "queued");
      EXPECT_EQ(after.wait_reason, kDeliveryRulesChangedText);
    } else {
      EXPECT_EQ(after.status, "playing");
    }
    // Without this the mute of the fifth case would still be in force when the voice change is
    // tried.
    ASSERT_EQ(error_of_update(R"({"muted_until": null})"), "<ok>");
  }
}

TEST_F(SettingsUpdateTest, PresenceSettingsResetThePresence) {
  // Set to present first, so that "unknown" below can only come from the update.
  with_state([](DeliveryState& s) {
    s.set_presence(domain::model::UserPresence::present, "test", 0);
    return 0;
  });
  ASSERT_EQ(error_of_update(R"({"camera_device_id": "usb-2"})"), "<ok>");
  with_state([](DeliveryState& s) {
    EXPECT_EQ(s.presence.state, "unknown");
    EXPECT_EQ(s.presence.reason, kPresenceSettingsChangedText);
    return 0;
  });
}

class SettingsOverrideTest : public SettingsUpdateTest {};

TEST_F(SettingsOverrideTest, AnOverriddenKeyTakesOnlyItsOverride) {
  reopen({{"VURN_MINIMAX_BASE_URL", "https://override.example/v1/t2a_v2"}});
  // The value of the override itself is accepted, so a patch may repeat what is in force. It is
  // not written, though: the store keeps the CN endpoint while the speed goes through. Another
  // address for the same key is refused with the name of the variable to change.
  ASSERT_EQ(error_of_update(R"({"speech": {"base_url": "https://override.example/v1/t2a_v2", "speed": 1.3}})"),
            "<ok>");
  EXPECT_EQ(stored().speech.base_url, std::string(domain::MINIMAX_CN_ENDPOINT)) << "the override is never stored";
  EXPECT_EQ(in_force().speech.base_url, "https://override.example/v1/t2a_v2");
  EXPECT_EQ(error_of_update(R"({"speech": {"base_url": "https://other.example/v1/t2a_v2"}})"),
            "speech.base_url 由环境变量 VURN_MINIMAX_BASE_URL 覆盖；未写入 config.toml。请调整对应环境变量");
}

// A saved key stays bound to the endpoint it was saved for; a key of the
// launch environment was saved for none and follows the endpoint.
TEST_F(SettingsOverrideTest, AMovedSummaryEndpointKeepsASavedKeyBoundToTheOldOne) {
  for (const bool launch : {true, false}) {
    SCOPED_TRACE(launch ? "launch environment" : "saved key");
    if (launch) {
      reopen({{"VURN_SUMMARY_API_KEY", "sk-summary"}});
    } else {
      reopen({});
      // Saved through the environment object after the start, so the key does not count as one of
      // the launch environment.
      ASSERT_TRUE(storage::store_named_secret(core_->environment().get(), "summary", "sk-summary"));
    }
    // A binding that was already there would make the comparison at the end meaningless.
    ASSERT_FALSE(in_force().summary.credential_origin.has_value());
    // Read before the patch, because the saved key must be bound to the endpoint in force until
    // then.
    const std::string old_origin = *domain::url::url_origin(in_force().summary.base_url);
    const std::string moved = launch ? "https://other-ai.example/v1" : "https://third-ai.example/v1";
    ASSERT_EQ(error_of_update(R"({"summary": {"base_url": ")" + moved + R"("}})"), "<ok>");
    const std::optional<std::string> bound = launch ? std::nullopt : std::optional<std::string>(old_origin);
    EXPECT_EQ(stored().summary.credential_origin, bound);
    EXPECT_EQ(in_force().summary.credential_origin, bound);
  }
}

TEST_F(SettingsOverrideTest, ASiteSwitchNeedsAPassedVoiceTest) {
  std::string patch = R"({"speech": {"original_endpoint": ")" + std::string(domain::MINIMAX_CN_ENDPOINT) + R"("}})";
  ASSERT_EQ(error_of_update(patch), "<ok>");
  // Moving from the CN to the global site is refused until a voice test has passed. The custom
  // host in the last line is accepted without one.
  patch = R"({"speech": {"base_url": ")" + std::string(domain::MINIMAX_GLOBAL_ENDPOINT) + R"("}})";
  EXPECT_EQ(error_of_update(patch), kMinimaxRetestText);
  EXPECT_EQ(error_of_update(R"({"speech": {"base_url": "https://tts.example.com/v1/t2a_v2"}})"), "<ok>");
}

// Records what the settings update asks of the host.
class RecordingHost final : public HostHooks {
 public:
  void changed() override {}
  boost::asio::awaitable<Result<void>> apply_shortcuts(domain::model::ShortcutSettings from,
                                                       domain::model::ShortcutSettings to) override {
    // Notes whether anything differs, as the update calls this even for an empty shortcuts object.
    calls.push_back(from == to ? "shortcuts same" : "shortcuts");
    co_return Result<void>{};
  }
  Result<void> set_autostart(bool enabled) override {
    // Recorded before the refusal, so a refused attempt shows up in the list too.
    calls.push_back(enabled ? "autostart on" : "autostart off");
    if (refuse_autostart) return fail("登录启动设置失败");
    return {};
  }
  std::vector<std::string> calls;
  bool refuse_autostart = false;
};

TEST_F(SettingsOverrideTest, HostChangesAreUndoneWhenTheSaveIsRefused) {
  close();
  auto host = std::make_shared<RecordingHost>();
  auto o = options();
  o.host = host;
  ASSERT_TRUE(open(std::move(o)).has_value());
  // Five ahead of the revision at this point. The one save that succeeds before it is used moves
  // the store by one, which still leaves them four apart.
  const std::uint64_t stale = revision() + 5;
  EXPECT_EQ(error_of_update(R"({"shortcuts": {}, "autostart": true})", std::nullopt), "<ok>");
  EXPECT_EQ(host->calls, (std::vector<std::string>{"shortcuts same", "autostart on"}));
  host->calls.clear();
  host->refuse_autostart = true;
  EXPECT_EQ(error_of_update(R"({"shortcuts": {}, "autostart": false})"), "登录启动设置失败");
  // Shortcuts come first, so they are applied again, with the old values as target, when autostart
  // fails. The refused autostart itself needs no undoing.
  EXPECT_EQ(host->calls, (std::vector<std::string>{"shortcuts same", "autostart off", "shortcuts same"}));
  host->calls.clear();
  host->refuse_autostart = false;
  // A stale revision refused by the store after the host calls.
  auto conflict = run(apply_settings_patch(*core_, json::parse(R"({"autostart": false})").value(), stale));
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().message(), "CONFIGURATION_CONFLICT: Settings changed; reload before saving");
  // Here the host accepted "off" and the save failed afterwards, so a second call turns autostart
  // on again.
  EXPECT_EQ(host->calls, (std::vector<std::string>{"autostart off", "autostart on"}));
  EXPECT_TRUE(in_force().autostart);
}

}  // namespace
}  // namespace vurn::app::core

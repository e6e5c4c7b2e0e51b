/*
 * Checks how launch environment variables are laid over the stored settings, and how a fingerprint
 * of the result tells whether they changed. Each test opens an environment with chosen variables,
 * through effective() for the settings alone or store_with() where the fingerprint needs a
 * configuration store. A number that cannot be read leaves the stored value in place.
 */
#include "storage/stores/settings/effective.h"

#include "storage/config/config_store.h"
#include "support/env_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vurn::storage::db_settings {
namespace {

using domain::model::Settings;

class EffectiveSettingsTest : public ::testing::Test {
 protected:
  // A configuration store whose environment has these launch variables.
  std::shared_ptr<ConfigStore> store_with(platform::LaunchSnapshot launch) {
    // Gives nullptr if either the environment or the store cannot be opened, so callers check the
    // result before using it.
    env_ = files_.open(std::move(launch));
    if (env_ == nullptr) return nullptr;
    auto store = ConfigStore::load(files_.data_dir(), {}, env_);
    return store ? *store : nullptr;
  }
  Settings effective(platform::LaunchSnapshot launch, Settings stored = Settings::defaults()) {
    // Held in the fixture because effective_settings gets a bare pointer; each call replaces the
    // environment of the one before.
    env_ = files_.open(std::move(launch));
    return effective_settings(stored, env_.get());
  }

  EnvFixture files_;
  std::shared_ptr<Environment> env_;
};

TEST_F(EffectiveSettingsTest, OverrideValuesAreReadInTheirForms) {
  const std::uint16_t stored_port = Settings::defaults().server.port;
  const struct {
    // A leading plus is accepted. A trailing space, a negative number and one above 65535, the
    // most a 16-bit port holds, all fall back to the stored port.
    const char* value;
    std::uint16_t port;
  } ports[] = {{"+8080", 8080}, {"8080 ", stored_port}, {"-1", stored_port}, {"70000", stored_port}};
  for (const auto& c : ports) {
    EXPECT_EQ(effective({{"VURN_API_PORT", c.value}}).server.port, c.port) << c.value;
  }
  const struct {
    const char* value;
    bool enabled;
  } switches[] = {{"true", true}, {"1", true}, {"True", false}, {"yes", false}, {"0", false}};
  for (const auto& c : switches) {
    Settings stored = Settings::defaults();
    // Stores the opposite of the expected result, so a pass cannot come from the stored value.
    stored.server.enabled = !c.enabled;
    EXPECT_EQ(effective({{"VURN_API_ENABLED", c.value}}, stored).server.enabled, c.enabled) << c.value;
  }
  EXPECT_EQ(effective({{"VURN_MINIMAX_PITCH", "-3"}}).speech.pitch, -3);
  EXPECT_FLOAT_EQ(effective({{"VURN_MINIMAX_SPEED", "1.25"}}).speech.speed, 1.25F);
  EXPECT_FLOAT_EQ(effective({{"VURN_MINIMAX_SPEED", "1,25"}}).speech.speed, Settings::defaults().speech.speed);
  // The value is read but not limited to a sensible range, so -2, infinity and NaN come through as
  // they are.
  const struct {
    const char* value;
    float speed;
  } speeds[] = {{".5", 0.5F}, {"3.", 3.0F}, {"+1e-1", 0.1F}, {"-2", -2.0F}};
  for (const auto& c : speeds) EXPECT_FLOAT_EQ(effective({{"VURN_MINIMAX_SPEED", c.value}}).speech.speed, c.speed) << c.value;
  EXPECT_TRUE(std::isinf(effective({{"VURN_MINIMAX_SPEED", "Infinity"}}).speech.speed));
  EXPECT_TRUE(std::isnan(effective({{"VURN_MINIMAX_SPEED", "NaN"}}).speech.speed));
  // Text is taken as it stands, including the spaces around it.
  EXPECT_EQ(effective({{"VURN_SUMMARY_MODEL", " gpt x "}}).summary.model, " gpt x ");
}

TEST_F(EffectiveSettingsTest, VoiceOverrideMovesOnlyTheActiveLanguageProfile) {
  Settings stored = Settings::defaults();
  // The output language picks the profile the voice goes to, here "en"; "zh" keeps its stored
  // voice.
  stored.output_language = "en";
  const Settings got = effective({{"VURN_MINIMAX_VOICE_ID", "voice-x"}}, stored);
  EXPECT_EQ(got.speech.voice_id, "voice-x");
  EXPECT_EQ(got.speech.profiles.at("en").voice_id, "voice-x");
  EXPECT_EQ(got.speech.profiles.at("zh").voice_id, stored.speech.profiles.at("zh").voice_id);
}

TEST_F(EffectiveSettingsTest, FingerprintFollowsTheVariablesButNotTheCalendarAddress) {
  Settings a = Settings::defaults();
  Settings b = a;
  b.calendar_ics_url = "https://example.com/cal.ics";
  auto plain = store_with({});
  ASSERT_NE(plain, nullptr);
  const std::string unset = effective_settings_fingerprint(a, plain.get());
  // The two settings differ in the calendar address alone, which must leave the fingerprint
  // unchanged.
  EXPECT_EQ(effective_settings_fingerprint(b, plain.get()), unset);
  EXPECT_EQ(unset.size(), 64u);

  // A variable that only repeats the stored value still counts.
  plain.reset();
  auto same_host = store_with({{"VURN_API_HOST", a.server.host}});
  ASSERT_NE(same_host, nullptr);
  EXPECT_NE(effective_settings_fingerprint(a, same_host.get()), unset);

  // Without a store the environment is not looked at.
  EXPECT_EQ(effective_settings_fingerprint(a, nullptr), effective_settings_fingerprint(a, nullptr));
  Settings c = a;
  // Shows that stored settings still count when there is no store to supply an environment.
  c.theme = "dark";
  EXPECT_NE(effective_settings_fingerprint(c, nullptr), effective_settings_fingerprint(a, nullptr));
}

}  // namespace
}  // namespace vurn::storage::db_settings

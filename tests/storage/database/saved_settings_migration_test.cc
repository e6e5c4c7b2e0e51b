/*
 * Checks how saved settings text is rewritten: the pause switches are folded into muted, absent
 * members get defaults, and the result is compared as exact text with its members sorted by name.
 * Text that cannot be read as a JSON object comes back as an error.
 */
#include "storage/database/saved_settings_migration.h"

#include <gtest/gtest.h>

namespace vurn::storage {
namespace {

// The members every migrated object ends with, around the given `muted`.
std::string migrated_empty_object(const std::string& muted) {
  // The argument goes in as raw JSON, so callers pass true or false without further quotes.
  return R"({"camera_assist_enabled":false,"muted":)" + muted +
         R"(,"paused":false,"presence_enabled":true,"quiet":false,)"
         R"("shortcuts":{"check_and_speak":null,"toggle_mute":null}})";
}

TEST(SavedSettingsMigrationTest, FoldsThePauseSwitchesIntoMuted) {
  struct Case {
    const char* saved;
    const char* muted;
  };
  // Only JSON booleans count; a member of another type is as if absent.
  const Case cases[] = {
      {R"({})", "false"},
      {R"({"paused":true,"muted":false})", "true"},
      {R"({"quiet":true})", "true"},
      {R"({"muted":true,"paused":false,"quiet":false})", "true"},
      {R"({"paused":1,"quiet":"true","muted":null})", "false"},
      {R"({"paused":false,"quiet":false,"muted":false})", "false"},
  };
  for (const auto& c : cases) {
    auto migrated = migrate_saved_settings(c.saved);
    ASSERT_TRUE(migrated.has_value()) << c.saved << ": " << migrated.error().message();
    EXPECT_EQ(*migrated, migrated_empty_object(c.muted)) << c.saved;
  }
}

TEST(SavedSettingsMigrationTest, KeepsMembersThatArePresentAndSortsByName) {
  // The given shortcuts object has neither check_and_speak nor toggle_mute and stays that way:
  // defaults fill in whole absent members, not gaps inside one that is present.
  auto migrated = migrate_saved_settings(
      R"({"theme":"dark","shortcuts":{"enabled":false},"presence_enabled":false,)"
      R"("camera_assist_enabled":true,"agents":{"rules":[]}})");
  ASSERT_TRUE(migrated.has_value()) << migrated.error().message();
  EXPECT_EQ(*migrated,
            R"({"agents":{"rules":[]},"camera_assist_enabled":true,"muted":false,"paused":false,)"
            R"("presence_enabled":false,"quiet":false,"shortcuts":{"enabled":false},"theme":"dark"})");
}

TEST(SavedSettingsMigrationTest, RefusesTextThatIsNoObject) {
  auto array = migrate_saved_settings("[]");
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error().message(), "Saved settings must be an object");

  auto broken = migrate_saved_settings("{\"muted\":");
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().message().empty());
  // The wording for broken JSON is left open; it must merely differ from the message for valid
  // JSON of the wrong kind.
  EXPECT_NE(broken.error().message(), "Saved settings must be an object");
}

}  // namespace
}  // namespace vurn::storage

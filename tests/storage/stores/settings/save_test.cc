/*
 * Exercises the saving of settings in two setups: with a null store, where the settings document
 * lands in the meta table, and with a configuration store, where it lands in config.toml and meta
 * gets no settings row. Both fixtures send their saves through save_settings_body with one fixed
 * time, so they differ only in the store argument. A successful save raises the revision by one,
 * and a save carrying an expected revision is refused when the stored one differs. The later file
 * tests make a save fail partway and then compare config.toml, the store's snapshot and the
 * revision to see whether they went back together.
 */
#include "storage/stores/settings/save.h"

#include "domain/json/text_writer.h"
#include "storage/database/job_frame.h"
#include "storage/stores/operations/schema.h"
#include "storage/stores/settings/effective.h"
#include "storage/stores/settings/revision.h"
#include "support/configured_db_fixture.h"
#include "support/service_connection_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vurn::storage::db_settings {
namespace {

using domain::model::Settings;

// Compared in full, so a save refused for another reason cannot pass as a revision conflict.
constexpr const char* kConflict = "CONFIGURATION_CONFLICT: Settings changed; reload before saving";
// One fixed time goes into each save, so stamped rows can be compared exactly instead of within a
// range.
constexpr std::int64_t kNow = 1'767'000'000'000;

// An expected revision of nullopt skips the comparison; a number has to equal the stored revision.
// Tests that need the notification flag or an operation id set it on the returned value.
SettingsSave save_of(Settings settings, std::optional<std::uint64_t> expected) {
  SettingsSave save;
  save.settings = std::move(settings);
  save.expected_revision = expected;
  return save;
}

TEST(SettingsRevisionTest, ReadsDigitsWithAnOptionalPlusUpToTheLargestValue) {
  // A case with nullopt as its value is text that has to be refused. The two long numbers sit on
  // either side of the limit: 2^64-1 is accepted and 2^64 is an error, not a wrap to 0.
  const struct {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"+7", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"7a", std::nullopt},
      {" 7", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_settings_revision(c.text);
    if (c.value) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), kInvalidSettingsRevisionText) << c.text;
    }
  }
}

// Without file configuration: the settings row in meta.
class DatabaseSettingsTest : public db_fixture::ServiceConnectionTest {
 protected:
  // Two kinds of absence meet here: the outer value says whether the query ran, the inner one
  // whether the row exists. A failed query records a test failure before it is returned as "no
  // row", so a check that a key is absent cannot pass on a broken query.
  std::optional<std::string> meta(const std::string& key) {
    auto v = db().query_optional<std::string>("SELECT value FROM meta WHERE key=?1", key);
    EXPECT_TRUE(v.has_value());
    return v ? *v : std::nullopt;
  }
  // The null store is what selects the meta table as the home of the settings.
  Result<std::uint64_t> save(SettingsSave s) { return save_settings_body(db(), nullptr, s, kNow); }
};

TEST_F(DatabaseSettingsTest, RevisionStartsAtZeroAndRisesByOnePerSave) {
  // The revision already reads as 0 before the first save, so a caller who read 0 can pass it as
  // the expected revision.
  EXPECT_EQ(read_settings_revision(db()).value(), 0u);
  Settings settings = Settings::defaults();
  settings.theme = "dark";
  ASSERT_EQ(save(save_of(settings, 0)).value(), 1u);
  EXPECT_EQ(meta("settings_revision"), "1");
  // Compared as text, so the stored row must match to_text in member order and formatting, not
  // just in meaning.
  EXPECT_EQ(meta("settings"), domain::json::to_text(settings.to_json_value()));
  EXPECT_EQ(meta("settings_fingerprint"), effective_settings_fingerprint(settings, nullptr));
  // The service's own save passes no revision.
  ASSERT_EQ(save(save_of(settings, std::nullopt)).value(), 2u);
}

TEST_F(DatabaseSettingsTest, StaleRevisionWritesNothing) {
  // Two unchecked saves bring the revision to 2, which makes the expected 1 below one step behind.
  ASSERT_TRUE(save(save_of(Settings::defaults(), std::nullopt)));
  ASSERT_TRUE(save(save_of(Settings::defaults(), std::nullopt)));
  // The whole table is captured as key=value texts, so a refused save that still touched the
  // revision or the fingerprint would show up too, not only a changed settings row.
  const auto before = texts("SELECT key||'='||value FROM meta");
  Settings changed = Settings::defaults();
  changed.theme = "light";
  auto refused = save(save_of(changed, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kConflict);
  EXPECT_EQ(texts("SELECT key||'='||value FROM meta"), before);
}

TEST_F(DatabaseSettingsTest, StoredRevisionTextRules) {
  // The stored '+7' counts as 7, so the expected 7 matches. The next revision is written back in
  // plain digits, as "8".
  exec("INSERT INTO meta VALUES('settings_revision','+7')");
  ASSERT_EQ(save(save_of(Settings::defaults(), 7)).value(), 8u);
  EXPECT_EQ(meta("settings_revision"), "8");

  exec("UPDATE meta SET value='7a' WHERE key='settings_revision'");
  // A save without an expected revision still has to parse the stored text, because the next
  // number is derived from it. Bad text is therefore an error and not a restart from 0.
  EXPECT_EQ(save(save_of(Settings::defaults(), std::nullopt)).error().message(), kInvalidSettingsRevisionText);

  // The largest value can still be read but has no successor, so the save is refused and the
  // stored number stays as it was.
  exec("UPDATE meta SET value='18446744073709551615' WHERE key='settings_revision'");
  EXPECT_EQ(save(save_of(Settings::defaults(), std::nullopt)).error().message(), kSettingsRevisionExhaustedText);
  EXPECT_EQ(read_settings_revision(db()).value(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(DatabaseSettingsTest, SwitchingNotificationsOnStampsTheCursor) {
  SettingsSave on = save_of(Settings::defaults(), std::nullopt);
  on.notifications_enabled_now = true;
  ASSERT_TRUE(save(on));
  EXPECT_EQ(meta("notification_enabled_at"), std::to_string(kNow));
  EXPECT_EQ(meta("notification_cursor"), std::to_string(kNow));
  // The stamps are removed first, so that their absence after the second save shows it wrote none;
  // left in place, the old rows would hide the difference.
  exec("DELETE FROM meta WHERE key IN ('notification_enabled_at','notification_cursor')");
  ASSERT_TRUE(save(save_of(Settings::defaults(), std::nullopt)));
  EXPECT_FALSE(meta("notification_enabled_at"));
  EXPECT_FALSE(meta("notification_cursor"));
}

TEST_F(DatabaseSettingsTest, SaveInsideAnOperationRecordsTheSettingsOnce) {
  exec("INSERT INTO control_operations VALUES('op-1','user','k','update_settings','fp','running',1,1)");
  SettingsSave s = save_of(Settings::defaults(), std::nullopt);
  s.operation_id = "op-1";
  ASSERT_TRUE(save(s));
  // The same operation saves twice. The second save has to succeed although the link row exists,
  // and the multiset comparison below would show a duplicate row as a second element.
  ASSERT_TRUE(save(s));
  EXPECT_EQ(texts("SELECT operation_id||'/'||kind||'/'||resource_id||'/'||relation FROM operation_resources"),
            std::multiset<std::string>{"op-1/settings/singleton/result"});
}

// Passing the fixture's store instead of null moves the settings into config.toml; the revision
// and the fingerprint stay in the database.
class FileSettingsTest : public db_fixture::ConfiguredDbTest {
 protected:
  Result<std::uint64_t> save(SettingsSave s) { return save_settings_body(db(), &store(), s, kNow); }
};

TEST_F(FileSettingsTest, SaveWritesConfigTomlAndNoSettingsRow) {
  Settings settings = Settings::defaults();
  settings.theme = "dark";
  ASSERT_EQ(save(save_of(settings, 0)).value(), 1u);
  // The result is checked in three places: the snapshot in memory, the text on disk, and the
  // settings row that must not appear in meta.
  EXPECT_EQ(store().snapshot()->document.settings.theme, "dark");
  EXPECT_NE(file("config.toml").find("theme = \"dark\""), std::string::npos);
  EXPECT_EQ(query<int>("SELECT COUNT(*) FROM meta WHERE key='settings'"), 0);
  EXPECT_EQ(query<std::string>("SELECT value FROM meta WHERE key='settings_fingerprint'"),
            effective_settings_fingerprint(settings, &store()));
}

TEST_F(FileSettingsTest, StaleRevisionLeavesTheFileAlone) {
  // This save raises the revision to 1, so the expected 0 below is stale.
  ASSERT_TRUE(save(save_of(Settings::defaults(), std::nullopt)));
  const std::string before = file("config.toml");
  Settings changed = Settings::defaults();
  changed.theme = "light";
  EXPECT_EQ(save(save_of(changed, 0)).error().message(), kConflict);
  EXPECT_EQ(file("config.toml"), before);
}

TEST_F(FileSettingsTest, FailedCommitPutsTheFileBack) {
  const std::string before = file("config.toml");
  Settings changed = Settings::defaults();
  changed.theme = "light";
  {
    // The block limits the forced failure to one save. fired() shows that the save really reached
    // its commit; without that check, a save that stopped before writing would also leave the file
    // unchanged.
    db_fixture::FailingCommit failing(db());
    EXPECT_FALSE(save(save_of(changed, std::nullopt)));
    EXPECT_TRUE(failing.fired());
  }
  EXPECT_EQ(file("config.toml"), before);
  EXPECT_NE(store().snapshot()->document.settings.theme, "light");
  EXPECT_EQ(read_settings_revision(db()).value(), 0u);
  EXPECT_FALSE(store().is_out_of_sync());
}

TEST_F(FileSettingsTest, AFailureAfterTheFileWriteAlsoPutsItBack) {
  // The trigger makes a statement inside the save fail, where the previous test fails the commit.
  // A temporary trigger belongs to this connection, which is also the one the save uses, and the
  // text given to RAISE comes back as the error message.
  exec("CREATE TEMP TRIGGER refuse_stamp BEFORE INSERT ON meta WHEN NEW.key='notification_enabled_at' "
       "BEGIN SELECT RAISE(ABORT,'stamp refused'); END;");
  const std::string before = file("config.toml");
  SettingsSave on = save_of(Settings::defaults(), std::nullopt);
  on.settings.theme = "light";
  // Without this flag the save would not insert the stamp row, and the trigger would have nothing
  // to refuse.
  on.notifications_enabled_now = true;
  EXPECT_EQ(save(on).error().message(), "stamp refused");
  EXPECT_EQ(file("config.toml"), before);
  EXPECT_NE(store().snapshot()->document.settings.theme, "light");
  EXPECT_EQ(read_settings_revision(db()).value(), 0u);
}

TEST_F(FileSettingsTest, FailedRestoreMarksTheStoreOutOfSync) {
  Settings changed = Settings::defaults();
  changed.theme = "light";
  {
    // A hand edit between the write and the commit makes the undo refuse.
    db_fixture::FailingCommit failing(db(), [&] {
      vurn::testing::write_file((data_dir() / "config.toml").string(), "# edited\n");
    });
    EXPECT_FALSE(save(save_of(changed, std::nullopt)));
  }
  // Once out of sync, both ways in are closed: the store refuses another settings save, and
  // entering a database job fails with kIndexStaleText.
  EXPECT_TRUE(store().is_out_of_sync());
  EXPECT_EQ(store().save_settings(changed, false).error().message(),
            "配置与运行索引尚未同步，请重新启动后检查");
  JobContext context{nullptr, store_};
  EXPECT_EQ(job_frame_enter(db(), context).error().message(), kIndexStaleText);
}

}  // namespace
}  // namespace vurn::storage::db_settings

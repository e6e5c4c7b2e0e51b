/*
 * Opens real database files through open_service_database and checks what a start does to them. A
 * new file gets the version 6 layout and perhaps seeded settings; an older one is copied to a
 * backup and then migrated; one with a newer or unreadable version is refused with its bytes
 * unchanged. Tests prepare a file through a plain Connection, close it, start the service on it,
 * and look at the result by SQL, by the backups in the directory or by the captured log. Closing
 * between these steps matters, as the file is compared or opened again afterwards.
 */
#include "storage/database/startup.h"

#include "domain/json/text_writer.h"
#include "domain/model/settings.h"
#include "storage/database/core_schema.h"
#include "storage/database/schema_migration.h"
#include "storage/config/sha256_hex.h"
#include "platform/log/discarded_result.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>

namespace vurn::storage {
namespace {

using sqlite::Connection;
using vurn::testing::mode_of;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

class SchemaMigrationTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_.path() / "vurn.sqlite"; }

  // Opens the file as the database thread does; the existing-file flag as
  // the opener computes it.
  Result<Connection> start(LanguageProbe probe = {}) {
    // With an error code, file_size reports a missing file through ec and does not throw. A file
    // of zero bytes counts as not existing, just like a missing one.
    std::error_code ec;
    const auto size = std::filesystem::file_size(db_path(), ec);
    return open_service_database(StartupContext{db_path(), !ec && size > 0, std::move(probe), {}});
  }
  Connection start_ok(LanguageProbe probe = {}) {
    auto c = start(std::move(probe));
    // The message is evaluated only when the check fails, so error() is not called on a result
    // that holds a connection.
    EXPECT_TRUE(c.has_value()) << c.error().message();
    return std::move(*c);
  }

  // A file of an older layout: the core tables, two sources, events, jobs.
  void make_fixture(const std::string& version, const std::optional<std::string>& settings) {
    // A plain open runs no migration, so the file keeps the version written here. The connection
    // closes when this helper returns, before a test reads or starts the file.
    auto c = Connection::open(db_path());
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->execute_batch(kCoreSchema));
    // This is an UPDATE, so it relies on the core schema having put the schema_version row in
    // place.
    ASSERT_TRUE(c->execute("UPDATE meta SET value=?1 WHERE key='schema_version'", version));
    if (settings) {
      ASSERT_TRUE(c->execute("INSERT INTO meta(key,value) VALUES('settings',?1)", *settings));
    }
    // The rows differ where the migration has to tell them apart. Source m is mail and w is not,
    // both with summaries off. Job j1 is completed, j2 is completed but deleted, and j3 is still
    // queued, so j1 alone qualifies for a playback baseline.
    ASSERT_TRUE(c->execute_batch(
        R"(INSERT INTO sources VALUES('m',NULL,'{"id":"m","kind":"mail","summary_enabled":false,"sensitivity":"private"}');)"
        R"(INSERT INTO sources VALUES('w','h','{"id":"w","kind":"webhook","summary_enabled":false}');)"
        R"(INSERT INTO events VALUES('e1','w',1,'{"id":"e1","sensitivity":"private"}');)"
        R"(INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('j1','w','completed',1,1,'{"id":"j1","status":"completed"}');)"
        R"(INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('j2','w','completed',2,2,'{"id":"j2","status":"completed","deleted":true}');)"
        R"(INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('j3','w','queued',3,3,'{"id":"j3","status":"queued"}');)"));
  }

  static std::string text(Connection& c, const std::string& sql) {
    auto v = c.query_row<std::string>(sql);
    EXPECT_TRUE(v.has_value()) << sql << ": " << v.error().message();
    return v.value_or("");
  }
  static std::int64_t number(Connection& c, const std::string& sql) {
    auto v = c.query_row<std::int64_t>(sql);
    EXPECT_TRUE(v.has_value()) << sql << ": " << v.error().message();
    // The fallback of -1 equals no number expected in these tests, so a failed query cannot pass
    // for a real count.
    return v.value_or(-1);
  }
  static bool has_table(Connection& c, const std::string& name) {
    return c.query_row<bool>("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", name)
        .value_or(false);
  }

  std::vector<std::filesystem::path> backups() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      // The prefix leaves out vurn.sqlite itself as well as SQLite's companion files, whose names
      // go on with "-wal" or "-shm".
      if (entry.path().filename().string().starts_with("vurn.sqlite.before-")) out.push_back(entry.path());
    }
    return out;
  }

  // Every row of every table, for comparing two states of the file.
  static std::string dump(Connection& c) {
    // Tables come in name order, so two dumps line up. Rows come in whatever order SQLite scans
    // them, which is enough for comparing two states of one file but gives no sorted listing.
    std::string out;
    auto tables = c.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    while (*tables->step()) {
      const auto name = *tables->get<std::string>(0);
      auto rows = c.prepare("SELECT * FROM \"" + name + "\"");
      out += name + ":";
      while (*rows->step()) {
        for (int i = 0; i < rows->column_count(); ++i) {
          // NULL is tested first and gets its own mark, so it differs from empty text. After that
          // the cell is tried as text, then as a whole number; whatever fits neither becomes "?",
          // and two different values of that sort would look alike.
          if (rows->is_null(i)) {
            out += "~";
          } else if (auto cell = rows->get<std::string>(i)) {
            out += *cell;
          } else if (auto whole = rows->get<std::int64_t>(i)) {
            out += std::to_string(*whole);
          } else {
            out += "?";
          }
          out += '|';
        }
      }
      out += '\n';
    }
    return out;
  }

  TempDir dir_;
};

TEST_F(SchemaMigrationTest, NewFileOnAnEnglishDesktopGetsTheCurrentLayoutAndEnglishSettings) {
  auto c = start_ok([] { return false; });
  EXPECT_EQ(text(c, "SELECT value FROM meta WHERE key='schema_version'"), "6");
  EXPECT_EQ(text(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(number(c, "PRAGMA auto_vacuum"), 2);  // incremental
  EXPECT_EQ(number(c, "PRAGMA foreign_keys"), 1);
  // With recursive triggers on, the delete half of an INSERT OR REPLACE would fire delete triggers
  // too, and one replaced row would be counted twice.
  EXPECT_EQ(number(c, "PRAGMA recursive_triggers"), 0);
  for (const char* table : {"meta", "sources", "events", "jobs", "receipts", "automations", "automation_runs",
                            "briefing_members", "playback_runs", "playback_baselines", "configuration_revisions",
                            "configuration_fingerprints"}) {
    EXPECT_TRUE(has_table(c, table)) << table;
  }
  auto saved = domain::model::Settings::deserialize(text(c, "SELECT value FROM meta WHERE key='settings'"));
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(saved->output_language, "en");
  EXPECT_EQ(saved->salutation, "");
  EXPECT_EQ(saved->speech.voice_id, "English_Trustworthy_Man");
  EXPECT_FLOAT_EQ(saved->speech.speed, 1.0f);
  // There was no earlier content, so there is nothing to copy.
  EXPECT_TRUE(backups().empty());
}

TEST_F(SchemaMigrationTest, ReopeningTheFileLogsNothingAndACreationThatFailsIsLogged) {
  // The log is reached through a shared accessor, so it is emptied first; lines left from earlier
  // code would upset the exact comparisons below.
  auto& log = vurn::test::CapturedLog::get();
  (void)log.take();
  { auto first = start_ok(); }
  { auto again = start_ok(); }  // the file is there: the expected case
  EXPECT_EQ(mode_of(db_path().string()), 0600u);
  EXPECT_EQ(log.take(), std::vector<std::string>{});

  // The parent directory does not exist, so creating the file fails. That step leaves exactly one
  // log line, and the start as a whole returns an error as well.
  auto missing = open_service_database(StartupContext{dir_.path() / "gone" / "vurn.sqlite", false, {}, {}});
  EXPECT_FALSE(missing.has_value());
  EXPECT_EQ(log.take(), std::vector<std::string>{std::string(platform::kDiscardedResultTarget) +
                                                 " RESULT_DISCARDED; step=create_owner_only_file code=none"});
}

TEST_F(SchemaMigrationTest, SeedFollowsTheDesktopLanguageAndTheConfigurationFile) {
  {
    auto c = start_ok([] { return true; });
    // When the probe answers true, the seed is the text of the plain defaults, without the English
    // changes.
    EXPECT_EQ(text(c, "SELECT value FROM meta WHERE key='settings'"),
              domain::json::to_text(domain::model::Settings::defaults().to_json_value()));
  }
  TempDir other;
  // An empty config.toml beside the database is enough to stop the seeding, even though the probe
  // would answer. Seeding concerns new files, so this case and the next need directories of their
  // own.
  write_file(other / "config.toml", "");
  auto with_config = open_service_database(StartupContext{other.path() / "vurn.sqlite", false, [] { return false; }, {}});
  ASSERT_TRUE(with_config.has_value()) << with_config.error().message();
  EXPECT_EQ(number(*with_config, "SELECT COUNT(*) FROM meta WHERE key='settings'"), 0);

  TempDir unprobed;
  auto without_probe = open_service_database(StartupContext{unprobed.path() / "vurn.sqlite", false, {}, {}});
  ASSERT_TRUE(without_probe.has_value()) << without_probe.error().message();
  // Without a probe the language is unknown, and no settings row is written.
  EXPECT_EQ(number(*without_probe, "SELECT COUNT(*) FROM meta WHERE key='settings'"), 0);
}

TEST_F(SchemaMigrationTest, VersionThreeFileIsBackedUpAndMigrated) {
  make_fixture("3", R"({"paused":true,"muted":false,"theme":"dark"})");
  {
    auto c = start_ok([] { return false; });
    EXPECT_EQ(text(c, "SELECT value FROM meta WHERE key='schema_version'"), "6");
    // The saved pause turns into muted, so 'paused' goes back to false here and the explicit
    // "muted":false is overruled. The unknown member 'theme' is carried over.
    EXPECT_EQ(text(c, "SELECT value FROM meta WHERE key='settings'"),
              R"({"camera_assist_enabled":false,"muted":true,"paused":false,"presence_enabled":true,)"
              R"("quiet":false,"shortcuts":{"check_and_speak":null,"toggle_mute":null},"theme":"dark"})");
    // From version 3 the mail source has its summary switch turned on, while the webhook source
    // keeps its 0.
    EXPECT_EQ(number(c, "SELECT json_extract(data,'$.summary_enabled') FROM sources WHERE id='m'"), 1);
    EXPECT_EQ(number(c, "SELECT json_extract(data,'$.summary_enabled') FROM sources WHERE id='w'"), 0);
    // Source m was private and w had no sensitivity at all; both must end as normal.
    EXPECT_EQ(number(c, "SELECT COUNT(*) FROM sources WHERE json_extract(data,'$.sensitivity')='normal'"), 2);
    EXPECT_EQ(number(c, "SELECT COUNT(*) FROM events WHERE json_extract(data,'$.sensitivity')='normal'"), 1);
    EXPECT_EQ(number(c, "SELECT COUNT(*) FROM jobs WHERE json_extract(data,'$.sensitivity')='normal'"), 3);
    // One pair in the whole table shows that the deleted j2 and the queued j3 were passed over.
    EXPECT_EQ(text(c, "SELECT group_concat(job_id||':'||earlier_unknown) FROM playback_baselines"), "j1:1");
    EXPECT_TRUE(has_table(c, "briefing_members"));
  }
  auto found = backups();
  ASSERT_EQ(found.size(), 1u);
  // The name carries the version migrated to, not the one found, followed by a random UUID: the
  // fixed 4 is its version digit and [89ab] its variant digit.
  const std::regex name(R"(vurn\.sqlite\.before-v6-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.sqlite)");
  EXPECT_TRUE(std::regex_match(found[0].filename().string(), name)) << found[0];
  EXPECT_EQ(mode_of(found[0].string()), 0600u);
  {
    // A plain open leaves the copy as it is. Version 3 and the mail switch still at 0 prove that
    // it was taken before the migration wrote anything.
    auto copy = Connection::open(found[0]);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(text(*copy, "SELECT value FROM meta WHERE key='schema_version'"), "3");
    EXPECT_EQ(number(*copy, "SELECT json_extract(data,'$.summary_enabled') FROM sources WHERE id='m'"), 0);
  }

  // A second start on the current file changes nothing and copies nothing.
  std::string before;
  {
    // This state is taken after a start that already found version 6, so the comparison is between
    // two ordinary starts and the migration itself plays no part in it.
    auto c = start_ok([] { return false; });
    before = dump(c);
  }
  auto c = start_ok([] { return false; });
  EXPECT_EQ(dump(c), before);
  EXPECT_EQ(backups().size(), 1u);
}

TEST_F(SchemaMigrationTest, VersionFiveFileKeepsMailSummarySwitches) {
  make_fixture("5", std::nullopt);
  auto c = start_ok([] { return false; });
  EXPECT_EQ(text(c, "SELECT value FROM meta WHERE key='schema_version'"), "6");
  // Unlike in the version 3 file, the 0 survives: switching mail summaries on belongs to the steps
  // for older files, whereas the sensitivity change below still applies to version 5.
  EXPECT_EQ(number(c, "SELECT json_extract(data,'$.summary_enabled') FROM sources WHERE id='m'"), 0);
  EXPECT_EQ(number(c, "SELECT COUNT(*) FROM jobs WHERE json_extract(data,'$.sensitivity')='normal'"), 3);
  // An existing file gets no seeded settings.
  EXPECT_EQ(number(c, "SELECT COUNT(*) FROM meta WHERE key='settings'"), 0);
  EXPECT_EQ(backups().size(), 1u);
}

TEST_F(SchemaMigrationTest, FailedMigrationLeavesTheFileAtItsVersionAndKeepsTheBackup) {
  // An array is valid JSON but no settings object, so the migration has to stop with an error when
  // it reaches the settings.
  make_fixture("2", "[]");
  auto failed = start();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Saved settings must be an object");
  EXPECT_EQ(backups().size(), 1u);
  auto c = Connection::open(db_path());
  ASSERT_TRUE(c.has_value());
  // The version, the job data and the new table are checked together, because a migration that was
  // not undone as a whole could leave one of them changed.
  EXPECT_EQ(text(*c, "SELECT value FROM meta WHERE key='schema_version'"), "2");
  EXPECT_EQ(number(*c, "SELECT COUNT(*) FROM jobs WHERE json_extract(data,'$.sensitivity')='normal'"), 0);
  EXPECT_FALSE(has_table(*c, "briefing_members"));
}

TEST_F(SchemaMigrationTest, VersionsThatCannotBeMigratedLeaveTheFileUnchanged) {
  struct Case {
    const char* version;
    const char* error;  // null: accepted as the current version
  };
  // 18446744073709551616 is 2^64, one more than a 64-bit unsigned number can hold, so it is
  // invalid and not merely newer. A trailing space, a minus sign and empty text are refused too,
  // while a leading plus is read as 6.
  const Case cases[] = {
      {"7", "This database was created by a newer VURN version"},
      {"18446744073709551616", "Invalid database schema version"},
      {"6 ", "Invalid database schema version"},
      {"-1", "Invalid database schema version"},
      {"", "Invalid database schema version"},
      {"+6", nullptr},
  };
  for (const auto& c : cases) {
    // The fixture inserts fixed ids, so each case has to begin without the file of the case
    // before.
    std::filesystem::remove(db_path());
    make_fixture(c.version, R"({"paused":true})");
    const std::string digest = sha256_hex(read_file(db_path().string()));
    auto started = start();
    if (c.error) {
      ASSERT_FALSE(started.has_value()) << c.version;
      EXPECT_EQ(started.error().message(), c.error) << c.version;
    } else {
      EXPECT_TRUE(started.has_value()) << c.version;
    }
    // Even the accepted case makes no backup, as nothing is migrated; for the others the version
    // is judged before any copy is made.
    EXPECT_TRUE(backups().empty()) << c.version;
    // A start that succeeds may write to the file, so the bytes are compared for refused versions
    // alone.
    if (c.error) {
      EXPECT_EQ(sha256_hex(read_file(db_path().string())), digest) << c.version;
    }
    // Assigning an error drops the connection that an accepted start still holds, so the file is
    // closed before it is opened again.
    started = fail("closed");
    auto check = Connection::open(db_path());
    // The old pause switch is still unfolded even after "+6", which counts as current and so skips
    // the settings migration.
    EXPECT_EQ(text(*check, "SELECT value FROM meta WHERE key='settings'"), R"({"paused":true})") << c.version;
  }
}

TEST_F(SchemaMigrationTest, ANewerFileInAnotherJournalOrVacuumModeIsRefusedUntouched) {
  struct Case {
    const char* pragmas;
    const char* version;
    const char* error;
  };
  const Case cases[] = {
      {"PRAGMA auto_vacuum=FULL;PRAGMA journal_mode=DELETE;", "7", "This database was created by a newer VURN version"},
      {"PRAGMA auto_vacuum=NONE;PRAGMA journal_mode=TRUNCATE;", "99", "This database was created by a newer VURN version"},
      {"PRAGMA auto_vacuum=FULL;PRAGMA journal_mode=DELETE;", "seven", "Invalid database schema version"},
  };
  for (const auto& c : cases) {
    // The whole directory is emptied, not just the database, so no companion file from one case
    // can be mistaken for the result of the next.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(entry);
    {
      auto file = Connection::open(db_path());
      ASSERT_TRUE(file.has_value());
      ASSERT_TRUE(file->execute_batch(std::string(c.pragmas) +
                                      "CREATE TABLE meta(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
                                      "CREATE TABLE later(x);"));
      ASSERT_TRUE(file->execute("INSERT INTO meta VALUES('schema_version',?1)", std::string(c.version)));
    }
    // SQLite records the vacuum mode and a switch to WAL in the file itself. If either were set
    // before the version is checked, the bytes would differ even though no table had changed.
    const std::string before = read_file(db_path().string());
    auto started = start();
    ASSERT_FALSE(started.has_value()) << c.pragmas << c.version;
    EXPECT_EQ(started.error().message(), c.error);
    // Comparing inside EXPECT_TRUE keeps two binary files out of the failure message.
    EXPECT_TRUE(read_file(db_path().string()) == before) << c.pragmas << c.version;
    EXPECT_FALSE(std::filesystem::exists(db_path().string() + "-wal")) << c.pragmas;
  }
}

// Triggers of the shape the replay fence installs: one counter in meta,
// raised by every changed row of a watched table and by cursor keys only.
constexpr const char* kCountingTriggers =
    "INSERT INTO meta VALUES('service_durable_revision','0');"
    "CREATE TRIGGER count_jobs_insert AFTER INSERT ON jobs BEGIN "
    "UPDATE meta SET value=CAST(value AS INTEGER)+1 WHERE key='service_durable_revision'; END;"
    "CREATE TRIGGER count_jobs_update AFTER UPDATE ON jobs BEGIN "
    "UPDATE meta SET value=CAST(value AS INTEGER)+1 WHERE key='service_durable_revision'; END;"
    "CREATE TRIGGER count_jobs_delete AFTER DELETE ON jobs BEGIN "
    "UPDATE meta SET value=CAST(value AS INTEGER)+1 WHERE key='service_durable_revision'; END;"
    "CREATE TRIGGER count_meta_update AFTER UPDATE ON meta WHEN NEW.key GLOB 'mail_cursor:*' BEGIN "
    "UPDATE meta SET value=CAST(value AS INTEGER)+1 WHERE key='service_durable_revision'; END;";

TEST_F(SchemaMigrationTest, CountingTriggersSeeEachChangedRowOnce) {
  make_fixture("5", std::nullopt);
  {
    // The triggers are installed before the start, so they see the job rows that the migration
    // rewrites.
    auto c = Connection::open(db_path());
    ASSERT_TRUE(c->execute_batch(kCountingTriggers));
  }
  auto c = start_ok();
  // The migration rewrote three job rows; its meta writes are not counted.
  EXPECT_EQ(text(c, "SELECT value FROM meta WHERE key='service_durable_revision'"), "3");
  // A replacing insert counts as one change, whatever the build's default
  // for recursive triggers.
  ASSERT_TRUE(c.execute_batch("INSERT OR REPLACE INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('j3','w','queued',3,3,'{}')"));
  // Job j3 already exists, so this replaces it; the insert trigger fires and the delete trigger
  // does not, taking 3 to 4.
  EXPECT_EQ(text(c, "SELECT value FROM meta WHERE key='service_durable_revision'"), "4");
  ASSERT_TRUE(c.execute_batch("INSERT INTO meta VALUES('mail_cursor:a','1');UPDATE meta SET value='2' "
                              "WHERE key='mail_cursor:a'"));
  // Inserting the cursor key adds nothing, as meta has just an update trigger. The UPDATE after it
  // takes 4 to 5, and the counter's own key does not match the pattern, so raising it is not
  // counted in turn.
  EXPECT_EQ(text(c, "SELECT value FROM meta WHERE key='service_durable_revision'"), "5");
}

TEST_F(SchemaMigrationTest, RevisionRowsAreSeededOnceFromTheRecords) {
  make_fixture("6", std::nullopt);
  {
    auto c = Connection::open(db_path());
    ASSERT_TRUE(c->execute_batch(
        R"(UPDATE sources SET data=json_set(data,'$.revision',3) WHERE id='m';)"
        R"(INSERT INTO automations VALUES('r','{"id":"r","revision":2}');)"));
  }
  // The inner ORDER BY gives group_concat its rows sorted by kind and id, so the joined text can
  // be compared as a whole.
  const char* revisions =
      "SELECT group_concat(kind||':'||id||':'||revision,' ') FROM "
      "(SELECT * FROM configuration_revisions ORDER BY kind,id)";
  {
    auto c = start_ok();
    // Source w has no revision in its data and is seeded with 0; the other two take the number
    // from their record.
    EXPECT_EQ(text(c, revisions), "automation_rule:r:2 source:m:3 source:w:0");
    // The stored revision now differs from the record, and source m is made again without one.
    // Seeding anew from the records would give 0 for it.
    ASSERT_TRUE(c.execute_batch(
        "UPDATE configuration_revisions SET revision=4 WHERE kind='source' AND id='m';"
        "DELETE FROM sources WHERE id='m';"
        R"(INSERT INTO sources VALUES('m',NULL,'{"id":"m","kind":"mail"}');)"));
  }
  auto c = start_ok();
  // The 4 is still there, so the second start left the existing row alone, and deleting source m
  // did not remove it either.
  EXPECT_EQ(text(c, revisions), "automation_rule:r:2 source:m:4 source:w:0");
}

}  // namespace
}  // namespace vurn::storage

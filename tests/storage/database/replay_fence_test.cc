#include "storage/database/replay_fence/replay_fence.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/uuid_text.h"
#include "support/fence_fixture.h"
#include "storage/database/replay_fence/fence_triggers.h"

namespace vurn::storage::replay_fence {
namespace {

using sqlite::Connection;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ReplayFenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(files_.data_dir() / "vurn.sqlite");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    c_.emplace(std::move(*opened));
    ASSERT_TRUE(c_->execute_batch(kFenceSchema));
  }
  Connection& c() { return *c_; }
  void set_meta(const std::string& key, const std::string& value) {
    ASSERT_TRUE(c().execute("INSERT OR REPLACE INTO meta VALUES(?1,?2)", key, value));
  }
  std::string error_of(const Result<Watermark>& r) { return r ? "<ok>" : r.error().message(); }
  std::string error_of(const Result<void>& r) { return r ? "<ok>" : r.error().message(); }
  std::vector<std::string> fence_triggers() {
    std::vector<std::string> names;
    auto s = c().prepare("SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name");
    while (s && s->step().value_or(false)) names.push_back(s->get<std::string>(0).value());
    return names;
  }

  FenceFiles files_;
  std::optional<Connection> c_;
};

TEST_F(ReplayFenceTest, InstallCreatesIdentityCounterAndTriggersOfExistingTablesOnly) {
  ASSERT_TRUE(install_replay_fence(c()));
  const std::string id = meta_value(c(), "service_database_id");
  EXPECT_TRUE(domain::is_uuid_text(id));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(meta_value(c(), "service_durable_revision"), "0");
  EXPECT_EQ(fence_triggers(),
            (std::vector<std::string>{
                "service_fence_events_delete", "service_fence_events_insert", "service_fence_events_update",
                "service_fence_jobs_delete", "service_fence_jobs_insert", "service_fence_jobs_update",
                "service_fence_meta_delete", "service_fence_meta_insert", "service_fence_meta_update"}));

  // A table created later gets its triggers at the next install; the
  // identity and the counter stay as they are.
  set_meta("service_durable_revision", "5");
  ASSERT_TRUE(c().execute_batch("CREATE TABLE sources(id TEXT PRIMARY KEY, data TEXT NOT NULL)"));
  ASSERT_TRUE(install_replay_fence(c()));
  EXPECT_EQ(meta_value(c(), "service_database_id"), id);
  EXPECT_EQ(meta_value(c(), "service_durable_revision"), "5");
  EXPECT_EQ(fence_triggers().size(), 12u);
}

TEST_F(ReplayFenceTest, InstallReportsItsOwnTextsOnly) {
  ASSERT_TRUE(c().execute_batch("DROP TABLE meta"));
  EXPECT_EQ(error_of(install_replay_fence(c())), "Cannot initialize database identity");
  ASSERT_TRUE(
      c().execute_batch("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                        "CREATE TRIGGER no_counter BEFORE INSERT ON meta WHEN NEW.key='service_durable_revision'"
                        " BEGIN SELECT RAISE(ABORT,'no'); END"));
  EXPECT_EQ(error_of(install_replay_fence(c())), "Cannot initialize durable revision");
  // Without meta the table triggers are created (SQLite resolves their body
  // when they fire) and the cursor-key triggers fail.
  ASSERT_TRUE(c().execute_batch("DROP TABLE meta"));
  EXPECT_EQ(error_of(install_replay_fence_triggers(c())), "Cannot protect cursor checkpoints");
}

// The triggers count the same whether SQLite runs recursive triggers or not,
// except that the row a REPLACE removes counts as a delete when it does.
class DurableRevisionTest : public ReplayFenceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DurableRevisionTest, EveryDurableRowChangeRaisesTheCounterOnce) {
  ASSERT_TRUE(c().execute_batch(GetParam() ? "PRAGMA recursive_triggers=ON" : "PRAGMA recursive_triggers=OFF"));
  ASSERT_TRUE(install_replay_fence(c()));
  struct Case {
    const char* sql;
    std::uint64_t raise;
  };
  const std::uint64_t replace_raise = GetParam() ? 2 : 1;
  const Case cases[] = {
      {"BEGIN; INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('a','s','queued',1,1,'{}'),('b','s','queued',1,1,'{}');"
       "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('c','s','queued',1,1,'{}'); COMMIT",
       3},
      {"UPDATE jobs SET status='paused' WHERE id IN ('a','b')", 2},
      {"DELETE FROM jobs WHERE id='c'", 1},
      {"INSERT INTO events VALUES('e','s','{}')", 1},
      {"INSERT OR REPLACE INTO events VALUES('e','s','{\"x\":1}')", replace_raise},
      {"INSERT INTO events VALUES('e','s','{}') ON CONFLICT(id) DO UPDATE SET data=excluded.data", 1},
      {"BEGIN; DELETE FROM jobs; ROLLBACK", 0},
      {"INSERT INTO meta VALUES('notification_cursor','1')", 1},
      {"UPDATE meta SET value='2' WHERE key='notification_cursor'", 1},
      {"INSERT INTO meta VALUES('mail_cursor:inbox','9')", 1},
      {"INSERT INTO meta VALUES('sms-watermark:phone','9')", 1},
      {"INSERT INTO meta VALUES('notification_seen:app','9')", 1},
      {"DELETE FROM meta WHERE key='mail_cursor:inbox'", 1},
      {"INSERT INTO meta VALUES('settings','{}'),('schema_version','6'),('mail_cursor','x')", 0},
      {"UPDATE meta SET value='7' WHERE key='settings'", 0},
  };
  for (const Case& test : cases) {
    const std::uint64_t before = revision_of(c());
    ASSERT_TRUE(c().execute_batch(test.sql)) << test.sql;
    EXPECT_EQ(revision_of(c()), before + test.raise) << test.sql;
  }
  // The counter's own row fires nothing, recursive or not.
  set_meta("service_durable_revision", "40");
  ASSERT_TRUE(c().execute_batch("UPDATE meta SET value='41' WHERE key='service_durable_revision'"));
  EXPECT_EQ(revision_of(c()), 41u);
}

INSTANTIATE_TEST_SUITE_P(RecursiveTriggers, DurableRevisionTest, ::testing::Bool());

TEST_F(ReplayFenceTest, DatabaseWatermarkKeepsTheIdentityTextAndParsesTheRevision) {
  struct Case {
    const char* id;
    const char* revision;
    const char* error;  // null: accepted
    std::uint64_t parsed = 0;
  };
  const Case cases[] = {
      {kId, "0", nullptr, 0},
      {kId, "+7", nullptr, 7},
      {kId, "18446744073709551615", nullptr, 18446744073709551615u},
      {"0F8FAD5BD9CB469FA16570867728950E", "3", nullptr, 3},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "3", nullptr, 3},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "3", nullptr, 3},
      {kId, "18446744073709551616", "Recovery required: database revision is invalid"},
      {kId, "-1", "Recovery required: database revision is invalid"},
      {kId, "", "Recovery required: database revision is invalid"},
      {kId, "+", "Recovery required: database revision is invalid"},
      {kId, "12a", "Recovery required: database revision is invalid"},
      {kId, " 1", "Recovery required: database revision is invalid"},
      {kId, nullptr, "Recovery required: database revision is missing"},
      {"0f8fad5b-d9cb-469f-a165-70867728950", "1", "Recovery required: database identity is invalid"},
      {"{0f8fad5bd9cb469fa16570867728950e}", "1", "Recovery required: database identity is invalid"},
      {"not-a-uuid", "1", "Recovery required: database identity is invalid"},
      {nullptr, "1", "Recovery required: database identity is missing"},
  };
  for (const Case& test : cases) {
    ASSERT_TRUE(c().execute_batch("DELETE FROM meta"));
    if (test.id) set_meta("service_database_id", test.id);
    if (test.revision) set_meta("service_durable_revision", test.revision);
    auto watermark = read_database_watermark(c());
    if (test.error) {
      EXPECT_EQ(error_of(watermark), test.error) << test.id << " " << test.revision;
    } else {
      ASSERT_TRUE(watermark.has_value()) << watermark.error().message();
      EXPECT_EQ(*watermark, (Watermark{1, test.id, test.parsed}));
    }
  }
}

TEST_F(ReplayFenceTest, FenceFileReading) {
  auto absent = read_replay_fence(files_.data_dir());
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  const std::string id = kId;
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"schema":1,"database_id":")" + id + R"(","revision":12})", true},
      {R"( { "revision" : 12, "schema" : 1, "database_id" : ")" + id + "\" }\n", true},
      {R"([1,")" + id + R"(",12])", true},
      {R"({"schema":1,"database_id":")" + id + R"(","revision":12,"extra":0})", false},
      {R"({"schema":1,"database_id":")" + id + R"("})", false},
      {R"({"schema":1,"schema":1,"database_id":")" + id + R"(","revision":12})", false},
      {R"({"schema":4294967296,"database_id":")" + id + R"(","revision":12})", false},
      {R"({"schema":1,"database_id":")" + id + R"(","revision":-1})", false},
      {R"({"schema":1,"database_id":")" + id + R"(","revision":"12"})", false},
      {R"({"schema":1,"database_id":")" + id + R"(","revision":12)", false},
      {"", false},
  };
  for (const Case& test : cases) {
    files_.write_fence(test.text);
    auto read = read_replay_fence(files_.data_dir());
    if (test.valid) {
      ASSERT_TRUE(read.has_value() && read->has_value()) << test.text;
      EXPECT_EQ(**read, (Watermark{1, id, 12})) << test.text;
    } else {
      ASSERT_FALSE(read.has_value()) << test.text;
      EXPECT_EQ(read.error().message(), "Recovery required: invalid replay fence") << test.text;
    }
  }
  // Past the bound the private-file reader's own text is the answer.
  files_.write_fence(std::string(5000, ' '));
  auto large = read_replay_fence(files_.data_dir());
  ASSERT_FALSE(large.has_value());
  EXPECT_NE(large.error().message(), "Recovery required: invalid replay fence");
  EXPECT_FALSE(large.error().message().empty());
}

TEST_F(ReplayFenceTest, VerifyRefusesAMissingFenceAndADatabaseOlderThanIt) {
  set_meta("service_database_id", kId);
  set_meta("service_durable_revision", "10");
  EXPECT_EQ(error_of(verify_replay_fence(c(), files_.data_dir())), "Recovery required: replay fence is missing");

  const char* older = "Recovery required: database is older than its acknowledged replay fence";
  struct Case {
    std::string file;
    const char* error;
  };
  const Case cases[] = {
      {encode_watermark({1, kId, 10}), nullptr},
      {encode_watermark({1, kId, 3}), nullptr},
      {encode_watermark({1, kId, 11}), older},
      {encode_watermark({2, kId, 10}), older},
      {encode_watermark({1, "0F8FAD5B-D9CB-469F-A165-70867728950E", 10}), older},
      {"[1]", "Recovery required: invalid replay fence"},
  };
  for (const Case& test : cases) {
    files_.write_fence(test.file);
    auto verified = verify_replay_fence(c(), files_.data_dir());
    if (test.error) {
      EXPECT_EQ(error_of(verified), test.error) << test.file;
    } else {
      ASSERT_TRUE(verified.has_value()) << verified.error().message();
      EXPECT_EQ(*verified, (Watermark{1, kId, 10}));
    }
  }
  // The database's own faults come first.
  set_meta("service_durable_revision", "ten");
  EXPECT_EQ(error_of(verify_replay_fence(c(), files_.data_dir())), "Recovery required: database revision is invalid");
}

class AdvanceTest : public ReplayFenceTest {
 protected:
  void SetUp() override {
    ReplayFenceTest::SetUp();
    set_meta("service_database_id", kId);
    set_meta("service_durable_revision", "4");
  }
  ReplayFenceState fence_{files_.data_dir()};
};

TEST_F(AdvanceTest, WritesTheCompactWatermarkOnlyWhenTheRevisionMoved) {
  ASSERT_TRUE(advance_replay_fence(fence_, c()));
  EXPECT_EQ(files_.fence_text(), R"({"schema":1,"database_id":"0f8fad5b-d9cb-469f-a165-70867728950e","revision":4})");
  EXPECT_EQ(vurn::testing::mode_of(files_.fence_path()), 0600u);
  EXPECT_EQ(fence_.acknowledged_revision.load(), 4u);

  // Same revision: the file is neither read nor written.
  std::filesystem::remove(files_.fence_path());
  ASSERT_TRUE(advance_replay_fence(fence_, c()));
  EXPECT_FALSE(files_.fence_exists());

  // A moved revision writes it again.
  set_meta("service_durable_revision", "6");
  ASSERT_TRUE(advance_replay_fence(fence_, c()));
  EXPECT_EQ(read_replay_fence(files_.data_dir()).value(), (Watermark{1, kId, 6}));
  EXPECT_EQ(vurn::testing::temp_files_in(files_.data_dir() / "control"), 0);
}

TEST_F(AdvanceTest, FirstAdvanceAcceptsAFileAtTheSameRevisionAndRewritesIt) {
  files_.write_fence(R"({"revision":4,"schema":1,"database_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  ASSERT_TRUE(advance_replay_fence(fence_, c()));
  EXPECT_EQ(files_.fence_text(), encode_watermark({1, kId, 4}));
}

class LaterWritesTest : public AdvanceTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The advance as a lone job makes it, or as a batch does: its content
  // staged (written and flushed) first, then put in place over the file
  // the last staged write placed.
  Result<void> advance() {
    if (!GetParam()) return advance_replay_fence(fence_, c());
    WatermarkQueries queries;
    auto stage = fence_content_to_stage(fence_, c(), queries);
    if (!stage) return std::unexpected(stage.error());
    if (!*stage) return advance_replay_fence(fence_, c(), queries);
    auto file = fence_.control_dir->stage((*stage)->content);
    // A stage that failed leaves the advance to write the file itself.
    if (!file) return advance_replay_fence(fence_, c(), queries);
    return advance_replay_fence(fence_, c(), queries, StagedFence{std::move(**stage), std::move(*file)});
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, LaterWritesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Staged" : "Written"; });

TEST_P(LaterWritesTest, TrustWhatTheLastOneWroteUntilTheFileChangesBehindIt) {
  std::filesystem::create_directories(files_.data_dir() / "control");
  const std::string stale = (files_.data_dir() / "control" / ".vurn-write-").string() +
                            "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  vurn::testing::write_file(stale, "left by a crashed write");
  ASSERT_TRUE(advance());
  EXPECT_FALSE(std::filesystem::exists(stale));  // looked for when the directory is first written

  struct Step {
    const char* name;
    std::function<void()> behind;  // what changes behind the service first
    std::uint64_t revision;
    std::string error;  // empty: the file then holds the revision
  };
  const std::vector<Step> steps = {
      {"unchanged", [] {}, 5, ""},
      {"unchanged again", [] {}, 6, ""},
      {"rewritten in place with its own bytes", [&] { files_.write_fence(files_.fence_text()); }, 7, ""},
      {"removed", [&] { std::filesystem::remove(files_.fence_path()); }, 8, ""},
      {"older copy of itself", [&] { files_.write_fence(kId, 2); }, 9, ""},
      {"directory replaced",
       [&] {
         std::filesystem::remove_all(files_.data_dir() / "control");
         files_.write_fence(kId, 9);
       },
       10, ""},
      {"ahead of the database", [&] { files_.write_fence(kId, 20); }, 11,
       "Recovery required: replay fence cannot move backwards"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.behind();
    const std::string before = files_.fence_exists() ? files_.fence_text() : "";
    set_meta("service_durable_revision", std::to_string(step.revision));
    auto advanced = advance();
    if (step.error.empty()) {
      ASSERT_TRUE(advanced) << advanced.error().message();
      EXPECT_EQ(files_.fence_text(), encode_watermark({1, kId, step.revision}));
    } else {
      EXPECT_EQ(error_of(advanced), step.error);
      EXPECT_EQ(files_.fence_text(), before);
    }
  }
  EXPECT_EQ(vurn::testing::temp_files_in(files_.data_dir() / "control"), 0);
}

TEST_F(AdvanceTest, EveryFailureMarksTheFenceFailedForGood) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    bool file_kept;  // the file still holds what arrange left
  };
  const std::string kept = encode_watermark({1, kId, 4});
  std::vector<Case> cases;
  cases.push_back({"backwards",
                   [&] {
                     ASSERT_TRUE(advance_replay_fence(fence_, c()));
                     set_meta("service_durable_revision", "3");
                   },
                   "Recovery required: database revision moved backwards", true});
  cases.push_back({"other database", [&] { files_.write_fence("1f8fad5b-d9cb-469f-a165-70867728950e", 2); },
                   "Recovery required: replay fence cannot move backwards", true});
  cases.push_back({"file ahead", [&] { files_.write_fence(kId, 5); },
                   "Recovery required: replay fence cannot move backwards", true});
  cases.push_back({"unparsable", [&] { files_.write_fence("{}"); }, "Recovery required: invalid replay fence", true});
  cases.push_back({"identity lost",
                   [&] { ASSERT_TRUE(c().execute_batch("DELETE FROM meta WHERE key='service_database_id'")); },
                   "Recovery required: database identity is missing", false});
  for (Case& test : cases) {
    SCOPED_TRACE(test.name);
    fence_.acknowledged_revision.store(kNoRevision);
    fence_.failed.store(false);
    std::filesystem::remove_all(files_.data_dir() / "control");
    set_meta("service_database_id", kId);
    set_meta("service_durable_revision", "4");
    test.arrange();
    const bool existed = files_.fence_exists();
    const std::string before = existed ? files_.fence_text() : "";
    EXPECT_EQ(error_of(advance_replay_fence(fence_, c())), test.error);
    EXPECT_TRUE(fence_.failed.load());
    if (test.file_kept) {
      EXPECT_EQ(existed ? files_.fence_text() : "", before);
    }
    // Nothing clears it, not even a database that is sound again.
    set_meta("service_database_id", kId);
    set_meta("service_durable_revision", "9");
    std::filesystem::remove_all(files_.data_dir() / "control");
    EXPECT_EQ(error_of(advance_replay_fence(fence_, c())), "Recovery required: replay checkpoint failed");
    EXPECT_FALSE(files_.fence_exists());
  }
}

TEST_F(AdvanceTest, StartVerifiesInstallsAndFillsTheSlot) {
  runtime::Guarded<std::shared_ptr<ReplayFenceState>> slot;
  EXPECT_EQ(error_of(start_replay_fence(c(), slot, files_.data_dir())), "Recovery required: replay fence is missing");
  EXPECT_FALSE(**slot.lock());
  EXPECT_TRUE(fence_triggers().empty());

  files_.write_fence(kId, 4);
  ASSERT_TRUE(start_replay_fence(c(), slot, files_.data_dir()));
  auto state = **slot.lock();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->data_dir, files_.data_dir());
  EXPECT_EQ(state->acknowledged_revision.load(), kNoRevision);
  EXPECT_FALSE(state->failed.load());
  EXPECT_EQ(fence_triggers().size(), 9u);

  try {
    auto held = slot.lock();
    throw std::runtime_error("fault while holding the slot");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_of(start_replay_fence(c(), slot, files_.data_dir())), "Replay checkpoint unavailable");
}

}  // namespace
}  // namespace vurn::storage::replay_fence

/*
 * Checks the saving of a single source, both with configuration files behind it and with the
 * database alone. A save has two steps: prepare_source_save checks the request and settles the
 * token variable, then a body function writes the row and, with a store, the files. The file tests
 * take a snapshot of config.toml, security.json and the variables document and compare it after a
 * refusal or a failed commit, since the files and the row must change together or not at all.
 * Further tests follow a saved source into the jobs and dispatches that depend on it.
 */
#include "storage/stores/sources/save_source.h"

#include "domain/json/record.h"
#include "domain/model/automation.h"
#include "domain/model/event_record.h"
#include "domain/operation/fingerprint.h"
#include "storage/config/config_store.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/sources/pending_jobs.h"
#include "storage/stores/sources/webhook_token.h"
#include "support/configured_db_fixture.h"
#include "support/service_connection_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace vurn::storage::db_sources {
namespace {

namespace json = domain::json;
using domain::model::Job;
using domain::model::Source;
using domain::operation::sha256_hex;

constexpr std::int64_t kNow = 1'767'000'000'000;
constexpr const char* kToken = "tok-0123456789-abcdef";  // 21 characters: it has a hint
// Shared by both ways of saving, which refuse a stale revision in the same words.
constexpr const char* kConflict = "CONFIGURATION_CONFLICT: Configuration changed; reload before saving";

// Leaves the revision and the hint unset, so what the tests find there was filled in by the save.
Source source_of(std::string id, std::string kind, std::string config) {
  Source s;
  s.id = std::move(id);
  s.name = s.id;
  s.kind = std::move(kind);
  s.enabled = true;
  s.sensitivity = "private";  // always saved as "normal"
  s.config = *json::parse(config);
  s.created_at = 1700000000;
  return s;
}

using Row = std::tuple<std::string, std::optional<std::string>>;

// Every file of the data directory a save may write, as bytes.
struct Files {
  std::string config, security, env;
  friend bool operator==(const Files&, const Files&) = default;
};

class SaveSourceTest : public db_fixture::ConfiguredDbTest {
 protected:
  // A refusal in the first step returns before the database is touched. The prepared save is moved
  // into the second step and cannot be used twice.
  Result<Source> save(Source source, std::optional<std::string> token = std::nullopt,
                      SourceSaveContext context = {}) {
    auto prepared = prepare_source_save(&store(), std::move(source), std::move(token), std::move(context));
    if (!prepared) return std::unexpected(prepared.error());
    return save_configured_source_body(db(), store(), std::move(*prepared), kNow);
  }
  // For saves that have to work. A failure is recorded and an empty source returned, so the test
  // goes on to its later checks. The error is read only when the check fails, as gtest skips the
  // streamed part otherwise.
  Source saved(Source source, std::optional<std::string> token = std::nullopt, SourceSaveContext context = {}) {
    auto got = save(std::move(source), std::move(token), std::move(context));
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got ? *got : Source{};
  }
  // No row gives an empty answer, while a failed query also fails the test.
  std::optional<Row> row(const std::string& id) {
    auto r = db().query_optional<Row>("SELECT data,token_hash FROM sources WHERE id=?1", id);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }
  // Empty both for a missing row and for a row without a token; use row where the difference
  // matters.
  std::optional<std::string> stored_hash(const std::string& id) {
    auto r = row(id);
    return r ? std::get<1>(*r) : std::nullopt;
  }
  Files files() { return {file("config.toml"), file("security.json"), files_.raw_file()}; }
  // Asks the store and not the table, so it can be set against stored_hash to show that both sides
  // agree.
  std::optional<std::string> security_hash(const std::string& id) {
    auto hashes = store().security();
    EXPECT_TRUE(hashes.has_value());
    if (!hashes || !hashes->contains(id)) return std::nullopt;
    return hashes->at(id);
  }
  // Looks in the store's current document, not in the database. The snapshot is held in a local so
  // that the list stays alive during the loop.
  std::optional<Source> listed(const std::string& id) {
    const auto point = store().snapshot();
    for (const Source& s : point->document.sources) {
      if (s.id == id) return s;
    }
    return std::nullopt;
  }
};

TEST_F(SaveSourceTest, ReferenceModeWithTheVariablesTokenWritesNoFile) {
  files_.write_document(std::string("VURN_HOOK_TOKEN=") + kToken + "\n");
  open();
  const Files before = files();
  // The token sent equals the one in the variable, which is the case that reference mode accepts.
  const Source got =
      saved(source_of("hook", "webhook", R"({"token_env":"VURN_HOOK_TOKEN","token_mode":"reference"})"), kToken);
  // Only the variables and security.json must stay as they were. config.toml is left out of the
  // comparison because the source is listed there.
  EXPECT_EQ(files().env, before.env);
  EXPECT_EQ(files().security, before.security);
  EXPECT_EQ(stored_hash("hook"), sha256_hex(kToken));
  // The hint is the last four characters of the token.
  EXPECT_EQ(got.token_hint, "cdef");
  EXPECT_EQ(got.sensitivity, "normal");
  EXPECT_EQ(got.revision, 1u);
  ASSERT_TRUE(listed("hook"));
  EXPECT_EQ(listed("hook")->token_hint, "cdef");
}

TEST_F(SaveSourceTest, TokenVariablesAreFilledIn) {
  const Source generated = saved(source_of("my-hook2", "webhook", "{}"), kToken);
  // Built from the id: "my-hook2" becomes MY_HOOK2, in upper case with the hyphen turned into an
  // underscore, between VURN_SOURCE_ and _TOKEN.
  EXPECT_EQ(generated.config.find("token_env")->as_string(), "VURN_SOURCE_MY_HOOK2_TOKEN");
  EXPECT_NE(files_.document().find("VURN_SOURCE_MY_HOOK2_TOKEN="), std::string::npos) << files_.document();
  // The new value can be read at once, without opening the store again.
  EXPECT_EQ(env_->get("VURN_SOURCE_MY_HOOK2_TOKEN"), kToken);
  EXPECT_EQ(stored_hash("my-hook2"), sha256_hex(kToken));
  EXPECT_EQ(security_hash("my-hook2"), sha256_hex(kToken));
  EXPECT_EQ(generated.token_hint, "cdef");

  // A token for a source that names another variable moves it to its own.
  const Source renamed =
      saved(source_of("other", "webhook", R"({"token_env":"VURN_SHARED_TOKEN"})"), "another-token-0000001");
  EXPECT_EQ(renamed.config.find("token_env")->as_string(), "VURN_SOURCE_OTHER_TOKEN");

  // This id has a variable name of its own and is put in reference mode, even with an empty config
  // and no token.
  const Source codex = saved(source_of("codex-hook", "webhook", "{}"));
  EXPECT_EQ(codex.config.find("token_env")->as_string(), "VURN_CODEX_HOOK_TOKEN");
  EXPECT_EQ(codex.config.find("token_mode")->as_string(), "reference");
}

TEST_F(SaveSourceTest, RefusedPreparationsWriteNothing) {
  open({{"VURN_LAUNCH_TOKEN", "from-launch"}});
  files_.write_document(std::string("VURN_REF_TOKEN=") + kToken + "\n");
  // Opened again so that the document just written is read. The launch variable has to be passed
  // again with it.
  open({{"VURN_LAUNCH_TOKEN", "from-launch"}});
  // In order: a variable name that is not a string, a token other than the variable's, a variable
  // with no value, a variable set at launch that a new token could not override, an option that is
  // not a switch, and a waiting time of 61 where 60 is the most.
  const struct {
    const char* kind;
    const char* config;
    std::optional<std::string> token;
    const char* error;
  } cases[] = {
      {"webhook", R"({"token_env":5,"token_mode":"reference"})", "x", "令牌引用缺失"},
      {"webhook", R"({"token_env":"VURN_REF_TOKEN","token_mode":"reference"})", "not-the-token",
       "令牌由环境引用提供；未覆盖"},
      {"webhook", R"({"token_env":"VURN_UNSET_TOKEN","token_mode":"reference"})", "x", "令牌由环境引用提供；未覆盖"},
      {"webhook", R"({"token_env":"VURN_LAUNCH_TOKEN"})", "new", "该来源令牌由进程环境覆盖；未重新生成"},
      {"notification", R"({"bundle_id":"com.a","sender_only":"yes"})", std::nullopt, "通知播报选项须为开关值"},
      {"notification", R"({"bundle_id":"com.a","debounce_seconds":61})", std::nullopt, "合并等待时长须为1至60秒"},
  };
  const Files before = files();
  for (const auto& c : cases) {
    auto refused = save(source_of("s1", c.kind, c.config), c.token);
    ASSERT_FALSE(refused.has_value()) << c.config;
    EXPECT_EQ(refused.error().message(), c.error) << c.config;
  }
  // One comparison at the end covers all the cases, since none of them may write.
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(row("s1"));
}

TEST_F(SaveSourceTest, StaleRevisionWritesNothing) {
  Source first = saved(source_of("hook", "webhook", "{}"), kToken);
  ASSERT_EQ(first.revision, 1u);
  const Files before = files();
  const auto row_before = row("hook");
  Source edit = first;
  edit.name = "renamed";
  // The context holds the operation id and then the expected revision. The source is at 1, so 0 is
  // stale. The fresh token would have changed the files if the save had gone ahead.
  auto refused = save(edit, "fresh-token-000000000", {std::nullopt, 0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kConflict);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(row("hook"), row_before);
  // With the right revision the same edit goes through and counts from 1 to 2.
  EXPECT_EQ(saved(edit, std::nullopt, {std::nullopt, 1}).revision, 2u);
}

TEST_F(SaveSourceTest, ATokenHeldByAnotherSourceIsRefusedInTheStoresWords) {
  saved(source_of("a", "webhook", "{}"), kToken);
  const Files before = files();
  // Both sources would have the same hash. The refusal must leave neither a row nor a trace of "b"
  // in the files, although "b" would have had a variable of its own.
  auto refused = save(source_of("b", "webhook", "{}"), kToken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kTokenInUseText);
  EXPECT_FALSE(row("b"));
  EXPECT_EQ(files(), before);
}

TEST_F(SaveSourceTest, TokenBindingChangesWithoutATokenClearTheHash) {
  saved(source_of("hook", "webhook", "{}"), kToken);
  // Same binding, no token, no variable value: the hash stays, the hint as sent.
  Source same = source_of("hook", "webhook", R"({"token_env":"VURN_SOURCE_HOOK_TOKEN"})");
  same.token_hint = "sent";
  // Empties the variables, so the hash can only survive because the stored one is kept.
  files_.write_document("");
  open();
  EXPECT_EQ(saved(same).token_hint, "sent");
  EXPECT_EQ(stored_hash("hook"), sha256_hex(kToken));
  // Switching to reference mode with no variable value clears both.
  const Source reference =
      saved(source_of("hook", "webhook", R"({"token_env":"VURN_SOURCE_HOOK_TOKEN","token_mode":"reference"})"));
  EXPECT_FALSE(reference.token_hint);
  // The variable name is the same as before, but the mode counts as part of the binding. With no
  // value to hash, the old hash must not go on admitting its token.
  EXPECT_FALSE(stored_hash("hook"));
}

TEST_F(SaveSourceTest, ShortTokensGetNoHint) {
  // Fifteen characters, against the 21 of kToken. The token is hashed like any other, and only the
  // hint is withheld.
  const Source got = saved(source_of("hook", "webhook", "{}"), "short-15-chars!");
  EXPECT_FALSE(got.token_hint);
  EXPECT_EQ(stored_hash("hook"), sha256_hex("short-15-chars!"));
}

TEST_F(SaveSourceTest, BlankTokenClearsTheHashButIsStillWritten) {
  saved(source_of("hook", "webhook", "{}"), kToken);
  // The variable receives the three spaces as sent, but a blank token is no token, so the earlier
  // hash goes.
  const Source blank = saved(source_of("hook", "webhook", "{}"), "   ");
  EXPECT_FALSE(blank.token_hint);
  EXPECT_FALSE(stored_hash("hook"));
  EXPECT_EQ(env_->get("VURN_SOURCE_HOOK_TOKEN"), "   ");
}

TEST_F(SaveSourceTest, AVariableTokenOutsideTheRuleGivesNoToken) {
  // A value of 257 characters breaks the rule for tokens. The save itself still succeeds, and the
  // source simply has no token.
  files_.write_document("VURN_LONG_TOKEN=" + std::string(257, 'x') + "\n");
  open();
  const Source got =
      saved(source_of("hook", "webhook", R"({"token_env":"VURN_LONG_TOKEN","token_mode":"reference"})"));
  EXPECT_FALSE(got.token_hint);
  EXPECT_FALSE(stored_hash("hook"));
}

TEST_F(SaveSourceTest, FailedCommitUndoesEveryFile) {
  // Gives the files some content first, so the undo has to restore it and not merely remove what
  // was added.
  saved(source_of("keep", "webhook", "{}"), "keep-token-0000000000");
  const Files before = files();
  {
    // Works on commits only while it is in scope, which is why the save after the block can
    // succeed.
    db_fixture::FailingCommit failing(db());
    EXPECT_FALSE(save(source_of("hook", "webhook", "{}"), kToken));
    // Shows that the save got as far as its commit and did not fail earlier for another reason.
    EXPECT_TRUE(failing.fired());
  }
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(row("hook"));
  // The variable was set as part of the save and must be gone again, just like the line in the
  // document.
  EXPECT_FALSE(env_->get("VURN_SOURCE_HOOK_TOKEN"));
  EXPECT_FALSE(store().is_out_of_sync());
  // The store's copy is the file's again: the next save goes through.
  saved(source_of("hook", "webhook", "{}"), kToken);
}

TEST_F(SaveSourceTest, FailedUndoMarksTheStoreOutOfSync) {
  {
    // Changes config.toml at the moment the commit fails. The file is then no longer what the save
    // wrote, so the undo cannot put the old content back.
    db_fixture::FailingCommit failing(db(), [&] {
      vurn::testing::write_file((data_dir() / "config.toml").string(), "# edited by hand\n");
    });
    EXPECT_FALSE(save(source_of("hook", "webhook", "{}"), kToken));
  }
  EXPECT_TRUE(store().is_out_of_sync());
  // From here on the store refuses its own saves as well as the full path below, in the same
  // words, instead of writing over a file it no longer matches.
  EXPECT_EQ(store().save_source(source_of("x", "local", "{}")).error().message(), kConfigOutOfSyncText);
  EXPECT_EQ(save(source_of("y", "local", "{}")).error().message(), kConfigOutOfSyncText);
}

TEST_F(SaveSourceTest, OperationResources) {
  exec("INSERT INTO control_operations VALUES('op-1','user','k','save_source','fp','running',1,1)");
  saved(source_of("a", "local", "{}"), std::nullopt, {"op-1", std::nullopt});
  // The source is at revision 1, so the expected 7 is refused. The intent was already recorded for
  // this operation and source, and it is not listed twice.
  EXPECT_FALSE(save(source_of("a", "local", "{}"), std::nullopt, {"op-1", 7}));
  EXPECT_EQ(query<std::string>("SELECT group_concat(resource_id||'/'||relation,',') FROM (SELECT * FROM "
                               "operation_resources ORDER BY relation)"),
            "a/intent,a/result");
}

// Jobs and dispatches that depend on a source.
class SourceDependentsTest : public SaveSourceTest {
 protected:
  void add_event(const std::string& id, const std::string& source_id) {
    domain::model::EventRecord event;
    event.id = id;
    event.source_id = source_id;
    event.title = "t";
    event.body = "b";
    event.priority = "normal";
    event.sensitivity = "normal";
    ASSERT_TRUE(db().execute("INSERT INTO events VALUES(?1,?2,1,?3)", id, source_id, json::to_text(event)));
  }
  // A job always gets text, a summary mode and one piece of audio, so a test can see which of them
  // a save has cleared. The source and the events are separate, because a job can use events of
  // another source.
  void add_job(const std::string& id, const std::string& source_id, const std::string& status,
               std::vector<std::string> event_ids) {
    Job job = vurn::testing::test_job(id, status);
    job.source_id = source_id;
    job.text = "spoken text";
    job.summary_mode = "ai";
    job.event_ids = std::move(event_ids);
    ASSERT_TRUE(db_jobs::save_job(db(), job));
    ASSERT_TRUE(db().execute("INSERT INTO speech_audio VALUES(?1,'p0',x'00')", id));
  }
  Job job(const std::string& id) { return db_jobs::load_job(db(), id).value(); }
  int audio(const std::string& id) {
    return query<int>("SELECT COUNT(*) FROM speech_audio WHERE job_id='" + id + "'");
  }
  // A dispatch takes three rows that share one id: the accepted operation, the dispatch and its
  // run. The source is named only inside the JSON of the dispatch.
  void add_dispatch(const std::string& id, const std::string& source_id) {
    exec("INSERT INTO control_operations VALUES('" + id + "','automation','" + id +
         "','automation.run','fp','accepted',1,1)");
    ASSERT_TRUE(db().execute("INSERT INTO automation_dispatches VALUES(?1,?1,'r','v','{}',?2)", id,
                             R"({"source_id":")" + source_id + R"("})"));
    domain::model::AutomationRun run;
    run.id = id;
    run.state = "accepted";
    ASSERT_TRUE(db().execute("INSERT INTO automation_runs VALUES(?1,1,?2)", id, json::to_text(run)));
  }
};

TEST_F(SourceDependentsTest, EditingHowNotificationsAreSpokenPreparesTheirJobsAgain) {
  Source app = saved(source_of("app", "notification", R"({"bundle_id":"com.app"})"));
  add_event("e1", "app");
  add_event("e2", "app");
  add_job("mine", "app", "queued", {"e1"});
  add_job("done", "app", "completed", {"e1"});
  // Belongs to another source but is built from e2, an event of "app", so a change to "app" can
  // reach it through the event.
  add_job("briefing", "local-ui", "queued", {"e2"});

  // Keywords alone leave the jobs alone.
  app.config.set("vip_senders", json::Value(json::Array{json::Value("boss")}));
  app = saved(app);
  EXPECT_EQ(job("mine").status, "queued");

  // Changes how the notifications are spoken, unlike the keywords above, so speech that is already
  // prepared no longer fits.
  app.config.set("sender_only", json::Value(true));
  saved(app);
  const Job mine = job("mine");
  // The job goes back a step and loses its text, mode and audio, so all of it is made again from
  // the event.
  EXPECT_EQ(mine.status, "pending_summary");
  EXPECT_EQ(mine.text, "");
  EXPECT_FALSE(mine.summary_mode);
  EXPECT_EQ(mine.updated_at, kNow);
  EXPECT_EQ(audio("mine"), 0);
  // Already finished, so neither its status nor its audio is touched.
  EXPECT_EQ(job("done").status, "completed");
  EXPECT_EQ(audio("done"), 1);
  const Job other = job("briefing");
  // Cancelled and not prepared again, because the job belongs to a different source and only one
  // of its events came from "app".
  EXPECT_EQ(other.status, "cancelled");
  EXPECT_EQ(other.wait_reason, kSenderOnlyCancelledReason);
  EXPECT_EQ(audio("briefing"), 0);
}

TEST_F(SourceDependentsTest, SavingADisabledSourceCancelsItsAcceptedDispatchesEveryTime) {
  Source hook = saved(source_of("hook", "webhook", "{}"));
  add_dispatch("d1", "hook");
  add_dispatch("d2", "elsewhere");
  hook.enabled = false;
  hook = saved(hook);
  EXPECT_EQ(query<std::string>("SELECT state FROM control_operations WHERE id='d1'"), "cancelled");
  EXPECT_EQ(query<std::string>("SELECT state FROM control_operations WHERE id='d2'"), "accepted");
  // Added when the source is already disabled. The save that follows changes nothing in the source
  // and must cancel the dispatch all the same.
  add_dispatch("d3", "hook");
  saved(hook);
  EXPECT_EQ(query<std::string>("SELECT state FROM control_operations WHERE id='d3'"), "cancelled");
  // The run gets the reason too, not just the operation its state.
  EXPECT_EQ(query<std::string>("SELECT json_extract(data,'$.error') FROM automation_runs WHERE id='d3'"),
            "Cancelled before execution");
}

// Database only: nothing but the database is written.
class DatabaseSourceTest : public db_fixture::ServiceConnectionTest {
 protected:
  Result<Source> save(Source source, std::optional<std::string> token, SourceSaveContext context = {}) {
    // No store is passed, so the preparation has no variables to consult and fills in nothing.
    auto prepared = prepare_source_save(nullptr, std::move(source), std::move(token), std::move(context));
    if (!prepared) return std::unexpected(prepared.error());
    return save_database_source_body(db(), std::move(*prepared), kNow);
  }
};

TEST_F(DatabaseSourceTest, TokensAreHashedAsPassedAndTheHintIsKept) {
  Source s = source_of("hook", "webhook", "{}");
  s.token_hint = "sent";
  // Two spaces are hashed like any token. With a store behind it, a blank token clears the hash
  // instead.
  auto got = save(s, "  ");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->token_hint, "sent");
  EXPECT_EQ(got->sensitivity, "normal");
  // No variable name is added to the config when there are no files.
  EXPECT_EQ(got->config, *json::parse("{}"));
  EXPECT_EQ(texts("SELECT token_hash FROM sources"), std::multiset<std::string>{sha256_hex("  ")});
  // No token keeps the stored hash.
  ASSERT_TRUE(save(s, std::nullopt));
  EXPECT_EQ(texts("SELECT token_hash FROM sources"), std::multiset<std::string>{sha256_hex("  ")});
  // The source has been counted at least once by now, so an expected 0 is stale.
  EXPECT_EQ(save(s, std::nullopt, {std::nullopt, 0}).error().message(), kConflict);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config.toml"));
}

TEST(TokenHashNeedsUpdateTest, BindingChanges) {
  // Each case sets a stored config against the variable and the mode of the new one. The hash
  // needs an update when either differs: VURN_A to VURN_B does, and so does VURN_A moving to
  // reference mode. A config of null reads like an empty object, with no variable and no reference
  // mode.
  const struct {
    const char* stored_config;
    std::optional<std::string> token_env;
    bool reference;
    bool needs;
  } cases[] = {
      {R"({"token_env":"VURN_A"})", "VURN_A", false, false},
      {R"({"token_env":"VURN_A"})", "VURN_B", false, true},
      {R"({"token_env":"VURN_A"})", std::nullopt, false, true},
      {R"({"token_env":"VURN_A"})", "VURN_A", true, true},
      {R"({"token_env":"VURN_A","token_mode":"reference"})", "VURN_A", true, false},
      {R"({})", "VURN_A", false, true},
      {R"({})", std::nullopt, true, true},
      {R"({})", std::nullopt, false, false},
      {"null", std::nullopt, true, true},
      {"null", std::nullopt, false, false},
      {"null", "VURN_A", false, true},
  };
  for (const auto& c : cases) {
    // The message shows "-" for a missing variable, which keeps it apart from an empty name.
    EXPECT_EQ(token_hash_needs_update(c.token_env, c.reference, source_of("s", "webhook", c.stored_config)), c.needs)
        << c.stored_config << " " << c.token_env.value_or("-") << " " << c.reference;
  }
}

}  // namespace
}  // namespace vurn::storage::db_sources

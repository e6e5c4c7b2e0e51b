#include "app/actions/source_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/mail_config.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using domain::model::Source;

class SourceActionsTest : public playback::testing::PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    add_source_actions(table_);
  }
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    PlaybackTest::TearDown();
  }
  router::ActionResult dispatch(const std::string& name, const json::Value& params) {
    control::RequestContext context;
    context.connection_id = "c1";
    context.alive = std::make_shared<std::atomic<bool>>(true);
    router::ActionCall call{core_.get(), &core_->db, &context};
    return run(table_.dispatch(call, name, params));
  }
  static std::string error_of(const router::ActionResult& answer) {
    return answer ? std::string("<ok>") : answer.error().message();
  }
  router::ActionResult create(const std::string& name, const std::string& kind) {
    return dispatch("create_source", json::Value(json::Object{{"name", json::Value(name)}, {"kind", json::Value(kind)}}));
  }
  Source created(const std::string& kind, const std::string& name = "S") {
    auto answer = create(name, kind);
    EXPECT_TRUE(answer) << error_of(answer);
    return answer ? json::from_value<Source>(*answer->find("source")).value() : Source{};
  }
  router::ActionResult save(const Source& source) {
    return dispatch("save_source", json::Value(json::Object{{"source", json::to_value(source)}}));
  }
  Source saved(const Source& source) {
    auto answer = save(source);
    EXPECT_TRUE(answer) << error_of(answer);
    return answer ? json::from_value<Source>(*answer).value() : Source{};
  }
  router::ActionResult remove(const std::string& id) {
    return dispatch("delete_source", json::Value(json::Object{{"id", json::Value(id)}}));
  }
  // A source stored directly, for the kinds the actions do not create.
  void insert(const Source& source) {
    auto body = [text = json::to_text(source), id = source.id](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO sources(id,data) VALUES(?1,?2)", id, text);
    };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  std::string config_toml() { return vurn::testing::read_file(data_dir().string() + "/config.toml"); }

  router::ActionTable table_;
};

TEST_F(SourceActionsTest, CreateRefusesBadInputAndMakesDisabledSources) {
  struct Case {
    const char* name;
    const char* kind;
    const char* error;
  };
  for (const Case& c : {Case{"CI", "Webhook", kSourceKindOrNameText}, Case{"   ", "webhook", kSourceKindOrNameText},
                        Case{"CI", "local", kSourceKindOrNameText}, Case{"CI", "sms", kSmsSourceUnsupportedText}}) {
    EXPECT_EQ(error_of(create(c.name, c.kind)), c.error) << c.name << "/" << c.kind;
  }

  auto hook = create("CI", "webhook");
  ASSERT_TRUE(hook) << error_of(hook);
  const std::string token = hook->find("token")->as_string();
  EXPECT_EQ(token.size(), 36u);
  const Source source = json::from_value<Source>(*hook->find("source")).value();
  EXPECT_EQ(source.id.size(), 36u);
  EXPECT_EQ(source.token_hint, token.substr(32));
  EXPECT_FALSE(source.enabled);
  EXPECT_EQ(source.sensitivity, "normal");
  EXPECT_EQ(source.revision, 1u);  // the store counts the first save
  EXPECT_EQ(source.config.find("debounce_enabled")->as_bool(), false);
  EXPECT_NE(config_toml().find(source.id), std::string::npos);
  EXPECT_EQ(config_toml().find(token), std::string::npos);

  auto mail = create("Mail", "mail");
  ASSERT_TRUE(mail) << error_of(mail);
  EXPECT_TRUE(mail->find("token")->is_null());
  const Source mail_source = json::from_value<Source>(*mail->find("source")).value();
  const auto config = json::from_value<domain::model::MailConfig>(mail_source.config).value();
  EXPECT_EQ(config.id, mail_source.id);
  EXPECT_EQ(config.host, "");
  EXPECT_EQ(config.port, 993);
  EXPECT_EQ(config.mailbox, "INBOX");
}

TEST_F(SourceActionsTest, SaveAppliesTheRulesOfEachKind) {
  // Debounce defaults and range.
  Source note = created("notification");
  note.config.set("bundle_id", json::Value("com.example.chat"));
  Source stored = saved(note);
  EXPECT_EQ(stored.config.find("debounce_enabled")->as_bool(), true);
  EXPECT_EQ(stored.config.find("debounce_seconds")->as_unsigned(), 30u);
  Source hook = created("webhook");
  hook.config = json::Value(json::Object{});
  stored = saved(hook);
  EXPECT_EQ(stored.config.find("debounce_enabled")->as_bool(), false);
  EXPECT_EQ(stored.config.find("debounce_seconds")->as_unsigned(), 5u);
  for (std::uint64_t seconds : {0u, 61u, 1u, 60u}) {
    Source edit = stored;
    edit.config.set("debounce_seconds", json::Value(seconds));
    const bool in_range = seconds >= 1 && seconds <= 60;
    auto answer = save(edit);
    EXPECT_EQ(error_of(answer), in_range ? "<ok>" : kDebounceRangeText) << seconds;
    if (answer) stored = json::from_value<Source>(*answer).value();
  }

  // Keyword lists.
  json::Array mixed{json::Value("a"), json::Value(""), json::Value(std::uint64_t{3}),
                    json::Value(std::string(201, 'x')), json::Value("b")};
  json::Array sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back(json::Value("k" + std::to_string(i)));
  Source listed = stored;
  listed.config.set("include_keywords", json::Value(mixed));
  listed.config.set("vip_senders", json::Value(sixty));
  listed.config.set("last_received_at", json::Value(std::uint64_t{5}));
  // Neither the kind nor the sensitivity follow the edit.
  listed.kind = "mail";
  listed.sensitivity = "secret";
  stored = saved(listed);
  EXPECT_EQ(json::to_text(*stored.config.find("include_keywords")), R"(["a","b"])");
  const auto& vips = stored.config.find("vip_senders")->as_array();
  ASSERT_EQ(vips.size(), 50u);
  EXPECT_EQ(vips.back().as_string(), "k49");
  EXPECT_EQ(json::to_text(*stored.config.find("muted_senders")), "[]");
  EXPECT_EQ(stored.config.find("last_received_at"), nullptr);
  EXPECT_EQ(stored.kind, "webhook");
  EXPECT_EQ(stored.sensitivity, "normal");

  // A bundle is one notification source's.
  Source second = created("notification");
  second.config.set("bundle_id", json::Value("com.example.chat"));
  EXPECT_EQ(error_of(save(second)), kBundleTakenText);
  second.config = json::Value(json::Object{});
  EXPECT_EQ(error_of(save(second)), kBundleRequiredText);
  note = saved(note);
  EXPECT_EQ(note.config.find("bundle_id")->as_string(), "com.example.chat");

  // A mail source needs its server only once enabled.
  Source mail = created("mail");
  mail = saved(mail);
  mail.enabled = true;
  EXPECT_EQ(error_of(save(mail)), kMailFieldsRequiredText);
  mail.config.set("host", json::Value("imap.example.com"));
  mail.config.set("username", json::Value("me"));
  EXPECT_TRUE(saved(mail).enabled);

  // An SMS source enabled again starts a new epoch; otherwise it keeps it.
  Source sms;
  sms.id = "sms-1";
  sms.name = "SMS";
  sms.kind = "sms";
  sms.sensitivity = "normal";
  sms.config = json::Value(json::Object{});
  insert(sms);
  Source kept = saved(sms);
  EXPECT_EQ(kept.config.find("sms_epoch")->as_string(), "initial");
  kept.enabled = true;
  kept.summary_enabled = true;
  Source renewed = saved(kept);
  EXPECT_EQ(renewed.config.find("sms_epoch")->as_string().size(), 36u);
  EXPECT_FALSE(renewed.summary_enabled);
  EXPECT_EQ(saved(renewed).config.find("sms_epoch")->as_string(), renewed.config.find("sms_epoch")->as_string());
}

TEST_F(SourceActionsTest, RefusalsComeBeforeTheStoreIsTouched) {
  Source local;
  local.id = "local-ui";
  local.name = "x";
  local.config = json::Value(json::Object{});
  EXPECT_EQ(error_of(save(local)), kSourceNotEditableText);
  EXPECT_EQ(error_of(remove("local-ui")), kLocalSourceDeleteText);
  EXPECT_EQ(error_of(remove("missing")), "来源不存在");
  Source missing = local;
  missing.id = "missing";
  EXPECT_EQ(error_of(save(missing)), "来源不存在");
  Source blank = created("webhook");
  blank.name = "  ";
  EXPECT_EQ(error_of(save(blank)), kSourceNameRequiredText);
  blank.name = "x";
  blank.config = json::Value(json::Array{});
  EXPECT_EQ(error_of(save(blank)), kSourceNotEditableText);

  // The environment's mail source follows its variables only.
  close();
  ASSERT_TRUE(open_with({{"VURN_IMAP_HOST", "imap.example.com"}, {"VURN_IMAP_USERNAME", "me"}}));
  auto env_mail = run(storage::db_sources::get_source(core_->db, "mail-env"));
  ASSERT_TRUE(env_mail) << env_mail.error().message();
  EXPECT_EQ(error_of(save(*env_mail)), kMailEnvSaveText);
  EXPECT_EQ(error_of(remove("mail-env")), kMailEnvDeleteText);
}

TEST_F(SourceActionsTest, DeleteStopsTheSourcesPlaybackAndLeavesConfigToml) {
  Source hook = created("webhook");
  auto playing = job("j1", "playing", "event");
  playing.source_id = hook.id;
  store(playing);
  make_current("j1");
  ASSERT_NE(config_toml().find(hook.id), std::string::npos);

  ASSERT_EQ(error_of(remove(hook.id)), "<ok>");
  EXPECT_EQ(config_toml().find(hook.id), std::string::npos);
  EXPECT_EQ(stored("j1").status, "cancelled");
  EXPECT_EQ(stored("j1").wait_reason, "来源已删除");
  const auto state = delivery();
  EXPECT_FALSE(state.player.job_id);
  EXPECT_EQ(state.player.status, "idle");
  auto gone = run(storage::db_sources::get_source(core_->db, hook.id));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "来源不存在");
}

}  // namespace
}  // namespace vurn::app::actions

#include "app/actions/sms_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/native/popup.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using domain::model::Source;

TEST(MergeSmsStatusTest, Cases) {
  struct Case {
    const char* previous;
    const char* fresh;
    const char* merged;
  };
  const Case cases[] = {
      {R"({"available":true,"status":"watching","message":"old","counts":{"excluded":1}})",
       R"({"available":true,"status":"ready","message":"new"})",
       R"({"available":true,"counts":{"excluded":1},"message":"new","status":"watching"})"},
      {R"({"available":true,"status":"needs_ai","message":"old"})", R"({"available":true,"status":"ready","message":"new"})",
       R"({"available":true,"message":"new","status":"needs_ai"})"},
      {R"({"available":true,"status":"watching","counts":{"skipped":2}})",
       R"({"available":false,"status":"unsupported_platform","message":"短信来源目前仅支持 macOS。"})",
       R"({"available":false,"counts":{"skipped":2},"message":"短信来源目前仅支持 macOS。","status":"unsupported_platform"})"},
      {R"({"available":true,"status":"read_error"})", R"({"available":true,"status":"ready","message":"new"})",
       R"({"available":true,"message":"new","status":"ready"})"},
      {R"({"status":"watching"})", R"({"available":"yes","status":"ready","counts":{"x":1}})",
       R"({"available":"yes","counts":{"x":1},"status":"ready"})"},
      {R"(["watching"])", R"({"available":true,"status":"ready"})", R"({"available":true,"status":"ready"})"},
      {"null", R"({"available":true,"status":"ready"})", R"({"available":true,"status":"ready"})"},
  };
  for (const Case& c : cases) {
    auto merged = merge_sms_status(json::parse(c.previous).value(), json::parse(c.fresh).value());
    EXPECT_EQ(json::to_text(merged), c.merged) << c.previous;
  }
}

class MailActionsTest : public playback::testing::PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    add_sms_actions(table_);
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
  void insert(const std::string& id, const std::string& kind, json::Value config) {
    Source source;
    source.id = id;
    source.name = id;
    source.kind = kind;
    source.sensitivity = "normal";
    source.config = std::move(config);
    auto body = [text = json::to_text(source), id](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO sources(id,data) VALUES(?1,?2)", id, text);
    };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  router::ActionResult save_topics(const std::string& id, std::vector<std::string> topics) {
    json::Array list;
    for (auto& topic : topics) list.emplace_back(std::move(topic));
    return dispatch("save_sms_topics",
                    json::Value(json::Object{{"source_id", json::Value(id)}, {"topics", json::Value(std::move(list))}}));
  }
  json::Value stored_keywords(const std::string& id) {
    auto source = run(storage::db_sources::get_source(core_->db, id));
    EXPECT_TRUE(source) << source.error().message();
    const json::Value* keywords = source ? source->config.find("exclude_keywords") : nullptr;
    return keywords != nullptr ? *keywords : json::Value();
  }
  void set_status(json::Value status) {
    auto set = [](core::AppCore& core, json::Value value) -> boost::asio::awaitable<void> {
      auto state = co_await core.delivery.lock();
      if (state) (*state)->sms_status = std::move(value);
    };
    run(set(*core_, std::move(status)));
  }

  router::ActionTable table_;
};

TEST_F(MailActionsTest, TopicsAreCheckedCleanedAndStored) {
  insert("sms", "sms", json::Value(json::Object{{"sms_epoch", json::Value("e1")}}));
  struct Case {
    const char* name;
    std::vector<std::string> topics;
    const char* error;  // null: stored as `stored`
    const char* stored;
  };
  const std::string byte201 = std::string(198, 'a') + "中";  // 201 bytes: 198 + 3
  const Case cases[] = {
      {"cleaned", {"  银行 ", "银行", "Bank"}, nullptr, R"(["银行","Bank"])"},
      {"case and spaces", {"Promo", "PROMO  ", " promo"}, nullptr, R"(["Promo"])"},
      {"empty", {}, nullptr, "[]"},
      {"50 of 200 bytes", std::vector<std::string>(50, std::string(200, 'x')), nullptr,
       nullptr},
      {"51 topics", std::vector<std::string>(51, "t"), kSmsTopicsInvalidText, nullptr},
      {"201 bytes", {std::string(199, 'x') + "  "}, kSmsTopicsInvalidText, nullptr},
      {"201 bytes of text", {byte201}, kSmsTopicsInvalidText, nullptr},
      {"line feed", {"a\nb"}, kSmsTopicsInvalidText, nullptr},
      {"tab", {"a\tb"}, kSmsTopicsInvalidText, nullptr},
      {"C1 control", {"a\xc2\x85" "b"}, kSmsTopicsInvalidText, nullptr},
      {"blank", {"   "}, kSmsTopicsInvalidText, nullptr},
  };
  for (const Case& c : cases) {
    (void)vurn_win_set_sms_code_copy(1);
    auto answer = save_topics("sms", c.topics);
    if (c.error != nullptr) {
      EXPECT_EQ(error_of(answer), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << error_of(answer);
    EXPECT_FALSE(vurn_win_set_sms_code_copy(1)) << c.name;
    const json::Value* keywords = answer->find("config")->find("exclude_keywords");
    ASSERT_NE(keywords, nullptr);
    if (c.stored != nullptr) {
      EXPECT_EQ(json::to_text(*keywords), c.stored) << c.name;
    }
    EXPECT_EQ(json::to_text(stored_keywords("sms")), json::to_text(*keywords)) << c.name;
    EXPECT_EQ(answer->find("config")->find("sms_epoch")->as_string(), "e1");
  }
  EXPECT_EQ(stored_keywords("sms").as_array().size(), 1u);  // the last stored list, 50 times one topic
}

TEST_F(MailActionsTest, TopicsOnlyForAnSmsSource) {
  insert("notify", "notification", json::Value(json::Object{}));
  EXPECT_EQ(error_of(save_topics("notify", {"x"})), kNotSmsSourceText);
  EXPECT_EQ(error_of(save_topics("missing", {"x"})), "来源不存在");
  EXPECT_TRUE(stored_keywords("notify").is_null());
}

TEST_F(MailActionsTest, RecheckStoresThePlatformStatusAndKeepsTheCounts) {
  set_status(json::parse(R"({"available":true,"status":"watching","message":"m","counts":{"excluded":3}})").value());
  (void)vurn_win_set_sms_code_copy(1);
  auto answer = dispatch("recheck_sms", json::Value(json::Object{}));
  ASSERT_TRUE(answer) << error_of(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(vurn_win_set_sms_code_copy(1));
  EXPECT_EQ(json::to_text(delivery().sms_status),
            R"({"available":false,"counts":{"excluded":3},"message":"短信来源目前仅支持 macOS。","status":"unsupported_platform"})");
}

}  // namespace
}  // namespace vurn::app::actions

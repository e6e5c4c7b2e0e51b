// The SMS pass with a platform that supports it, injected through the
// platform interface: a fixture message database made by the test, the
// loopback chat fixture answering the classification requests, and a real
// core and service database.

#include "app/live_sms/pass.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <functional>
#include <mutex>

#include "app/core/core_harness.h"
#include "app/live_sms/services_of_core.h"
#include "app/live_sms/watcher.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/watermark.h"
#include "domain/operation/fingerprint.h"
#include "platform/clock/wall_clock.h"
#include "platform/native/popup.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/sources/reads.h"
#include "support/chat_service.h"
#include "support/loopback_http.h"
#include "support/message_db.h"
#include "support/temp_dir.h"

namespace vurn::app::live_sms {
namespace {

namespace json = domain::json;
using domain::model::Source;
using Row = vurn::testing::MessageDb::Row;

// One flag switches the whole status between ready and denied. It is atomic because a test turns
// it off from the chat fixture's thread while a pass is reading it.
class ReadablePlatform final : public platform::SmsPlatform {
 public:
  explicit ReadablePlatform(std::string path) : path_(std::move(path)) {}
  json::Value status() const override {
    if (available) return json::Value(json::Object{{"available", json::Value(true)}, {"status", json::Value("ready")},
                                                   {"message", json::Value("可以读取")}});
    return json::Value(json::Object{{"available", json::Value(false)}, {"status", json::Value("denied")},
                                    {"message", json::Value("没有读取权限")}});
  }
  // Still answers while access is denied, so a denial shows in status() alone.
  std::optional<std::string> database_path() const override { return path_; }
  std::atomic<bool> available{true};

 private:
  std::string path_;
};

// The evidence is a phrase that stands word for word in each notice the tests send to the
// classifier.
const std::string kAccountAnswer =
    R"({"category":"important","summary":"账户已冻结。","reason":"账户状态变更。","evidence":"您的账户已冻结",)"
    R"("purpose":{"kind":"account","evidence":"您的账户已冻结","substantive_notice":true},)"
    R"("exclusion":{"exclude":false,"topic":null,"evidence":null}})";
// Quotes the code as the test message words it. The validity fields stay null although that
// message says five minutes.
const std::string kCodeAnswer =
    R"({"category":"low","summary":"验证码。","reason":"验证。","evidence":"验证码",)"
    R"("purpose":{"kind":"verification_code","evidence":"验证码","substantive_notice":false},)"
    R"("verification":{"code":"482913","evidence":"您的验证码是 482913","expires_at":null,)"
    R"("valid_for_seconds":null,"expiry_evidence":null,"expired":false},)"
    R"("exclusion":{"exclude":false,"topic":null,"evidence":null}})";

// Three parties work at once here: the test thread, the core's runtime, and the chat fixture's
// thread, which answers classification requests. The mutex guards the request count and the
// pending step, which the test thread and the chat thread share.
class LiveSmsPassTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    chat_.respond_with([this](const test::RecordedRequest& request) {
      auto chat = test::read_chat_request(request);
      std::function<void()> during;
      {
        std::lock_guard lock(mutex_);
        ++requests_;
        // Taken out under the lock, so a step runs for one request and not for later ones. It is
        // called after the lock is released, because a step that used requests() or
        // during_next_request() would otherwise lock the same mutex twice.
        during = std::exchange(during_, nullptr);
      }
      if (during) during();
      if (!chat) return test::ScriptedAnswer::of(400);
      const json::Value* body = chat->user.find("body");
      // The message text picks the answer: a body containing 验证码 gets the code answer, anything
      // else the account notice. A request that cannot be read gets a 400 but has been counted by
      // then.
      const bool code = body != nullptr && body->as_string().find("验证码") != std::string::npos;
      return test::chat_reply(json::parse(code ? kCodeAnswer : kAccountAnswer).value());
    });
    ASSERT_TRUE(open_with({{"VURN_SUMMARY_API_KEY", "sk-test"}}));
    set_model("gpt-4.1");
    Source source;
    source.id = "sms";
    source.name = "短信";
    source.kind = "sms";
    source.enabled = true;
    source.sensitivity = "normal";
    // The epoch is part of the key that stored_watermark() reads, sms-watermark:sms:initial, so
    // the two must change together.
    source.config = json::Value(json::Object{{"sms_epoch", json::Value("initial")},
                                             {"exclude_keywords", json::Value(json::Array{json::Value("spam")})}});
    source_ = source;
    auto body = [text = json::to_text(source)](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO sources(id,data) VALUES('sms',?1)", text);
    };
    ASSERT_TRUE(on_db(std::move(body)));
    handle_ = messages_.add_handle("95555");
  }
  void TearDown() override {
    // The core is stopped before the harness takes it down. It can be null here, since GoogleTest
    // runs TearDown even when an ASSERT in SetUp has failed.
    if (core_) run(core_->begin_stop());
    CoreHarness::TearDown();
  }

  void set_model(std::string model) {
    // The strings are passed by value and so live in the coroutine's frame; captures would not
    // outlast the lambda object.
    auto configure = [](core::AppCore& core, std::string url, std::string m) -> boost::asio::awaitable<void> {
      auto guard = co_await core::await_settings_lock(core.settings);
      if (!guard) co_return;
      guard->settings->summary.base_url = std::move(url);
      guard->settings->summary.model = std::move(m);
    };
    // Spawned on the runtime and waited for through a future, so the chat thread can call it while
    // the test thread is inside pass(). It blocks its caller and so should not be called from the
    // runtime's own threads.
    boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                          configure(*core_, chat_.base_url() + "/v1", std::move(model)), boost::asio::use_future)
        .get();
  }
  // Runs on the chat fixture's thread while it answers the next request.
  void during_next_request(std::function<void()> step) {
    std::lock_guard lock(mutex_);
    during_ = std::move(step);
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The database counterpart of set_model's wait, for steps that run on the chat thread.
  template <class Body>
  auto on_db_any_thread(Body body) {
    return boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()), core_->db.call(std::move(body)),
                                 boost::asio::use_future)
        .get();
  }
  void edit_source(const std::string& json_path, const std::string& json_value) {
    auto done = on_db_any_thread([=](storage::sqlite::Connection& c) {
      // The value is JSON text and goes through json(), so a list is stored as a list and not as a
      // quoted string.
      return c.execute("UPDATE sources SET data=json_set(data,?1,json(?2)) WHERE id='sms'", json_path, json_value);
    });
    ASSERT_TRUE(done) << done.error().message();
  }

  // The source is read from the database for each pass, so an edit made during one pass is what
  // the next one starts from.
  Result<void> pass() { return run(live_sms_pass(testing::services_of(core_), current_source(), *platform_)); }
  Source current_source() {
    auto source = run(storage::db_sources::get_source(core_->db, "sms"));
    EXPECT_TRUE(source);
    return source.value_or(source_);
  }
  std::int64_t add(const std::string& guid, const std::string& text, std::optional<std::int64_t> handle = {}) {
    Row row;
    row.guid = guid;
    row.handle_id = handle.value_or(handle_);
    // In nanoseconds, as the database keeps them: a second's precision would
    // date a message just after the first pass before its start.
    row.date = (platform::unix_now_ms() - 978307200000) * 1000000;
    row.text = text;
    return messages_.add(row);
  }
  std::string claim_state(const std::string& guid) {
    auto body = [key = domain::operation::sha256_hex(guid)](storage::sqlite::Connection& c) {
      return c.query_optional<std::string>("SELECT state FROM sms_claims WHERE key=?1", key);
    };
    auto state = on_db(std::move(body));
    return state && *state ? **state : std::string("<none>");
  }
  std::string status_text() { return json::to_text(delivery().sms_status); }
  // Joins status and message with one space, giving for example "denied 没有读取权限". An absent field
  // adds nothing.
  std::string status_of() {
    const json::Value current = delivery().sms_status;
    const json::Value* status = current.find("status");
    const json::Value* message = current.find("message");
    return (status ? status->as_string() : "") + " " + (message ? message->as_string() : "");
  }
  // A failed query and an absent position both come back empty, so tests that need a position
  // assert it first.
  std::optional<std::string> stored_watermark() {
    auto body = [](storage::sqlite::Connection& c) {
      return c.query_optional<std::string>("SELECT value FROM meta WHERE key='sms-watermark:sms:initial'");
    };
    auto value = on_db(std::move(body));
    return value ? *value : std::nullopt;
  }

  test::LoopbackHttpServer chat_;
  std::mutex mutex_;
  int requests_ = 0;
  std::function<void()> during_;
  // The order of these members matters: the database is created inside the directory, and the
  // platform takes its path from the database. Destruction runs the other way, so the directory
  // goes after the database in it.
  vurn::testing::TempDir dir_;
  vurn::testing::MessageDb messages_{dir_ / "chat.db"};
  std::shared_ptr<ReadablePlatform> platform_ = std::make_shared<ReadablePlatform>(messages_.path());
  std::int64_t handle_ = 0;
  Source source_;
};

TEST_F(LiveSmsPassTest, TheFirstPassOnlyStoresTheReadPosition) {
  add("old-1", "【银行】您的账户已冻结");
  ASSERT_TRUE(pass());
  EXPECT_EQ(status_of(), std::string("watching ") + kSmsWatchingFreshText);
  auto position = stored_watermark();
  ASSERT_TRUE(position);
  // One message was there before the first pass, so the position stands at row 1. The message
  // itself is neither claimed nor sent to the classifier.
  EXPECT_EQ(json::from_text<domain::model::Watermark>(*position).value().row, 1);
  EXPECT_EQ(requests(), 0);
  EXPECT_EQ(claim_state("old-1"), "<none>");
  // Continuing with nothing new.
  ASSERT_TRUE(pass());
  EXPECT_EQ(status_of(), std::string("watching ") + kSmsWatchingText);
}

TEST_F(LiveSmsPassTest, WithoutAnAiTheReadPositionIsStoredAndNewMessagesWait) {
  // An empty model name is what leaves the service without a usable AI.
  set_model("");
  ASSERT_TRUE(pass());
  EXPECT_EQ(status_of(), std::string("needs_ai ") + kSmsNeedsAiFreshText);
  ASSERT_TRUE(stored_watermark());
  add("g1", "您的账户已冻结，请联系客服。");
  (void)vurn_win_set_sms_code_copy(1);
  ASSERT_TRUE(pass());
  // The flag was set to 1 before the pass, so reading it as off here shows that the pass cleared
  // it.
  EXPECT_FALSE(vurn_win_set_sms_code_copy(0));
  EXPECT_EQ(status_of(), std::string("needs_ai ") + kSmsNeedsAiWaitingText);
  EXPECT_EQ(claim_state("g1"), "<none>");
  set_model("gpt-4.1");
  // The waiting message was not passed over: once a model is set, this pass reads it and settles
  // it with one request.
  ASSERT_TRUE(pass());
  EXPECT_EQ(claim_state("g1"), "notice");
  EXPECT_EQ(requests(), 1);
}

// Both texts are the notice that other tests see accepted, so the sender alone decides. The phone
// number counts as private, and the handle SPAM matches the keyword spam in another letter case.
TEST_F(LiveSmsPassTest, SenderRulesComeBeforeTheAi) {
  ASSERT_TRUE(pass());
  add("personal", "您的账户已冻结，请联系客服。", messages_.add_handle("+8613800138000"));
  add("keyword", "您的账户已冻结，请联系客服。", messages_.add_handle("SPAM"));
  ASSERT_TRUE(pass());
  EXPECT_EQ(claim_state("personal"), "private_or_other");
  EXPECT_EQ(claim_state("keyword"), "excluded");
  EXPECT_EQ(requests(), 0);
}

TEST_F(LiveSmsPassTest, ANoticeBecomesAJobAndACodeSetsTheCopyFlag) {
  // The first pass just records where reading starts; messages added before it would be treated as
  // old and skipped.
  ASSERT_TRUE(pass());
  add("notice", "【银行】您的账户已冻结，请联系客服。");
  add("code", "【银行】您的验证码是 482913，5分钟内有效。");
  (void)vurn_win_set_sms_code_copy(0);
  ASSERT_TRUE(pass());
  EXPECT_EQ(claim_state("notice"), "notice");
  EXPECT_EQ(claim_state("code"), "code");
  EXPECT_TRUE(vurn_win_set_sms_code_copy(0));  // on while the session is unlocked

  // The same hash that keys the claim, with a prefix, keys the receipt. The join then proves that
  // the receipt points to a real job.
  const std::string event_id = "sms:" + domain::operation::sha256_hex("notice");
  auto body = [event_id](storage::sqlite::Connection& c) {
    return c.query_row<std::tuple<std::string, std::string>>(
        "SELECT json_extract(j.data,'$.title'),j.status FROM receipts r JOIN jobs j ON j.id=r.job_id "
        "WHERE r.source_id='sms' AND r.key=?1",
        event_id);
  };
  auto job = on_db(std::move(body));
  ASSERT_TRUE(job) << job.error().message();
  // The title is made of the sender's handle, the bracketed name from the message text, and a
  // fixed ending.
  EXPECT_EQ(std::get<0>(*job), "95555 【银行】 · 服务短信");
  auto counts = run(storage::db::meta_value(core_->db, "sms-counts:sms"));
  ASSERT_TRUE(counts && *counts);
  // The notice and the code both count as classified.
  EXPECT_EQ(json::to_text(*json::parse(**counts).value().find("classified")), "2");
  EXPECT_EQ(status_of(), std::string("watching ") + kSmsWatchingText);
}

TEST_F(LiveSmsPassTest, AnAiChangeDuringClassificationLeavesTheClaimOpen) {
  ASSERT_TRUE(pass());
  add("g1", "【银行】您的账户已冻结，请联系客服。");
  // The model changes while the request is open, so the answer comes from a setting that no longer
  // holds. It is not used: the claim stays open and the read position stays put, which lets the
  // next pass ask again. That makes two requests for one message.
  during_next_request([this] { set_model("gpt-4.1-mini"); });
  const auto position = stored_watermark();
  ASSERT_TRUE(pass());
  EXPECT_EQ(claim_state("g1"), "claimed");
  EXPECT_EQ(stored_watermark(), position);
  ASSERT_TRUE(pass());
  EXPECT_EQ(claim_state("g1"), "notice");
  EXPECT_EQ(requests(), 2);
}

TEST_F(LiveSmsPassTest, WithdrawnPermissionAndEditedSourceStopTheMessage) {
  ASSERT_TRUE(pass());
  add("withdrawn", "【银行】您的账户已冻结，请联系客服。");
  // Access is lost after the message was read but before its answer arrives. The claim is closed
  // as permission_changed, even though the answer itself would have made it a notice.
  during_next_request([this] { platform_->available = false; });
  ASSERT_TRUE(pass());
  EXPECT_EQ(claim_state("withdrawn"), "permission_changed");
  EXPECT_EQ(status_of(), "denied 没有读取权限");

  platform_->available = true;
  add("edited", "【银行】您的账户已冻结，请联系客服。");
  add("after", "【银行】您的账户已冻结，请联系客服。");
  // The new keyword 银行 stands in both messages, yet the first ends as policy_changed and not as
  // excluded, because the rules changed while its request was open.
  during_next_request([this] { edit_source("$.config.exclude_keywords", R"(["spam","银行"])"); });
  ASSERT_TRUE(pass());
  EXPECT_EQ(claim_state("edited"), "policy_changed");
  EXPECT_EQ(claim_state("after"), "<none>");  // the next message ended the pass
}

TEST_F(LiveSmsPassTest, SettledClaimsAreSkippedWhenTheSameRowsAreReadAgain) {
  ASSERT_TRUE(pass());
  const auto start = stored_watermark();
  add("g1", "【银行】您的账户已冻结，请联系客服。");
  // The read position cannot be saved: the pass fails after settling g1.
  auto blocked = on_db([](storage::sqlite::Connection& c) {
    // The trigger stops updates and not inserts, so a position must already be stored; the pass at
    // the top of the test sees to that.
    return c.execute_batch(
        "CREATE TRIGGER no_position BEFORE UPDATE ON meta WHEN NEW.key GLOB 'sms-watermark:*' "
        "BEGIN SELECT RAISE(ABORT,'position refused'); END;");
  });
  ASSERT_TRUE(blocked);
  auto failed = pass();
  ASSERT_FALSE(failed);
  // The claim was settled before the position was written and outlives the failed pass.
  EXPECT_EQ(claim_state("g1"), "notice");
  EXPECT_EQ(stored_watermark(), start);
  ASSERT_TRUE(on_db([](storage::sqlite::Connection& c) { return c.execute_batch("DROP TRIGGER no_position;"); }));
  // As after a restart: the same rows again, their claims settled.
  ASSERT_TRUE(pass());
  // Still one request: the second reading of g1 finds its settled claim and moves the position on
  // without asking again.
  EXPECT_EQ(requests(), 1);
  EXPECT_NE(stored_watermark(), start);
}

}  // namespace
}  // namespace vurn::app::live_sms

// The SMS watcher on this platform, over a real core and database: what a
// cycle publishes for the sources it finds, the code-copy flag and the
// activity it records, and the running worker's reaction to a source save.

#include "app/live_sms/watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/actions/source_actions.h"
#include "app/core/core_harness.h"
#include "app/live_sms/services_of_core.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/native/popup.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::live_sms {
namespace {

namespace json = domain::json;
using domain::model::Source;
using namespace std::chrono_literals;

constexpr const char* kZeroCounts =
    R"({"classified":0,"excluded":0,"failed":0,"last_failure":null,"skipped":0,"unsupported":0})";

class LiveSmsWatcherTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    auto opened = open_with();
    ASSERT_TRUE(opened) << opened.error().message();
  }
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    CoreHarness::TearDown();
  }

  void insert(const std::string& id, const std::string& kind, bool enabled) {
    Source source;
    source.id = id;
    source.name = id;
    source.kind = kind;
    source.enabled = enabled;
    source.sensitivity = "normal";
    source.config = json::Value(json::Object{});
    auto body = [text = json::to_text(source), id](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO sources(id,data) VALUES(?1,?2)", id, text);
    };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  void set_meta(const std::string& key, const std::string& value) {
    auto body = [=](storage::sqlite::Connection& c) {
      return c.execute("INSERT OR REPLACE INTO meta(key,value) VALUES(?1,?2)", key, value);
    };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  void set_status(json::Value status) {
    auto set = [](core::AppCore& core, json::Value value) -> boost::asio::awaitable<void> {
      auto state = co_await core.delivery.lock();
      if (state) (*state)->sms_status = std::move(value);
    };
    run(set(*core_, std::move(status)));
  }
  // A refresh round that waits for `key`.
  void open_round(const std::string& key) {
    auto open = [](core::AppCore& core, std::string k) -> boost::asio::awaitable<void> {
      auto state = co_await core.delivery.lock();
      if (state) (*state)->refresh.pending.insert(std::move(k));
    };
    run(open(*core_, key));
  }
  void cycle() { run(live_sms_cycle(testing::services_of(core_), *platform::system_sms_platform())); }
  std::string status_text() { return json::to_text(delivery().sms_status); }
  // Arms the flag; what it was when the next call reads it.
  static bool copy_flag_after(const std::function<void()>& step) {
    (void)vurn_win_set_sms_code_copy(1);
    step();
    return vurn_win_set_sms_code_copy(1);
  }
};

std::string unsupported_with(const std::string& counts) {
  return std::string(R"({"available":false,"counts":)") + counts +
         R"(,"message":"短信来源目前仅支持 macOS。","status":"unsupported_platform"})";
}

TEST_F(LiveSmsWatcherTest, WithoutAnSmsSourceNothingIsPublishedAndTheFlagGoesOff) {
  insert("notify", "notification", true);
  insert("upper", "SMS", true);  // another letter case is no SMS source
  open_round("upper");
  const std::string before = status_text();
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(copy_flag_after([&] { cycle(); }));
  EXPECT_EQ(status_text(), before);
  EXPECT_TRUE(delivery().refresh.results.empty());
}

TEST_F(LiveSmsWatcherTest, AnEnabledSourcePublishesTheUnsupportedStatusWithItsCounts) {
  insert("sms", "sms", true);
  open_round("sms");
  cycle();
  EXPECT_EQ(status_text(), unsupported_with(kZeroCounts));
  EXPECT_EQ(delivery().refresh.results.at("sms"), kSmsCheckedText);
  EXPECT_FALSE(delivery().refresh.flagged.contains("sms"));

  set_meta("sms-counts:sms", R"({"excluded":2,"classified":1,"unsupported":0,"failed":1,"last_failure":"x","skipped":4})");
  cycle();
  EXPECT_EQ(status_text(),
            unsupported_with(R"({"classified":1,"excluded":2,"failed":1,"last_failure":"x","skipped":4,"unsupported":0})"));
  set_meta("sms-counts:sms", "not json");
  cycle();
  EXPECT_EQ(status_text(), unsupported_with(kZeroCounts));
}

TEST_F(LiveSmsWatcherTest, TheFirstSmsSourceByIdIsWatched) {
  insert("sms-b", "sms", true);
  insert("sms-a", "sms", true);
  set_meta("sms-counts:sms-a", R"({"excluded":7,"classified":0,"unsupported":0,"failed":0,"skipped":0})");
  set_meta("sms-counts:sms-b", R"({"excluded":9,"classified":0,"unsupported":0,"failed":0,"skipped":0})");
  cycle();
  EXPECT_EQ(status_text(),
            unsupported_with(R"({"classified":0,"excluded":7,"failed":0,"last_failure":null,"skipped":0,"unsupported":0})"));
}

TEST_F(LiveSmsWatcherTest, ADisabledSourceTurnsWatchingIntoDisabledOnly) {
  insert("sms", "sms", false);
  open_round("sms");
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {R"({"available":true,"message":"m","status":"watching"})",
       R"({"available":true,"counts":)" + std::string(kZeroCounts) + R"(,"message":"短信接收已关闭。","status":"disabled"})"},
      {R"({"message":"m","status":"needs_ai"})",
       R"({"available":null,"counts":)" + std::string(kZeroCounts) + R"(,"message":"短信接收已关闭。","status":"disabled"})"},
      {R"({"available":false,"message":"m","status":"unsupported_platform"})",
       R"({"available":false,"message":"m","status":"unsupported_platform"})"},
  };
  for (const Case& c : cases) {
    set_status(json::parse(c.before).value());
    EXPECT_FALSE(copy_flag_after([&] { cycle(); }));
    EXPECT_EQ(status_text(), c.after) << c.before;
  }
  EXPECT_EQ(delivery().refresh.results.at("sms"), kSmsCheckedText);
}

TEST_F(LiveSmsWatcherTest, ASourceSaveStartsTheNextCycleAtOnce) {
  router::ActionTable table;
  actions::add_source_actions(table);
  insert("sms", "sms", false);
  ASSERT_TRUE(core_->tasks->spawn(run_live_sms(testing::services_of(core_), platform::system_sms_platform(), 1h)));
  auto status_is = [&](std::string_view status) {
    for (int i = 0; i < 500; ++i) {
      const json::Value current = delivery().sms_status;
      const json::Value* value = current.find("status");
      if (value != nullptr && value->is_string() && value->as_string() == status) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  // The first cycle ran at once and left "unchecked" alone (disabled source).
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(status_is("unchecked"));

  auto stored = run(storage::db_sources::get_source(core_->db, "sms"));
  ASSERT_TRUE(stored);
  stored->enabled = true;
  control::RequestContext context;
  context.connection_id = "c1";
  context.alive = std::make_shared<std::atomic<bool>>(true);
  const router::ActionCall call{core_.get(), &core_->db, &context};
  auto saved = run(table.dispatch(call, "save_source", json::Value(json::Object{{"source", json::to_value(*stored)}})));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(status_is("unsupported_platform"));
}

}  // namespace
}  // namespace vurn::app::live_sms

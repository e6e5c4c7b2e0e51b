/*
 * Checks reminder creation, listing, batches and plans, and the drafting of plans from free text
 * by a chat service. The fixture passes the actions a fixed clock and a chat function that records
 * what it is asked and answers from its fields, so a test sets those fields first and then calls
 * by name. Jobs and plans go to the fixture's database and are read back through the actions.
 * Times are counted from `kEight`, which makes the expected values exact.
 */
#include "app/actions/reminder_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app_core.h"
#include "app/history/history_guard.h"
#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "runtime/timer.h"
#include "storage/stores/reminders/occurrences.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using namespace std::chrono_literals;

// 2026-06-15T08:00:00+08:00
constexpr std::int64_t kEight = 1781481600000;
// Due at 07:00, one hour before `kEight` in the same offset, so this one-off plan has no future
// time left.
constexpr const char* kPastTea =
    R"({"batch":{"version":1,"batch_id":"b1","plans":[{"key":"t","title":"Tea","text":"Tea time",)"
    R"("schedule":{"kind":"once","at":"2026-06-15T07:00:00+08:00"}}]}})";
// A bare plan object, meant to be pasted into a "plans" array. "@evening" needs an anchor from the
// batch around it, and it stands before "08:00" so that sorting of the times can be seen.
constexpr const char* kDailyPlan =
    R"({"key":"d","title":"吃药","text":"该吃药了","schedule":{"kind":"daily","timezone":"Asia/Shanghai",)"
    R"("starts_on":"2026-06-15","times":["@evening","08:00"]}})";

// Counts pieces and not bytes: `repeat("字", 1000)` is 1000 characters but 3000 bytes in UTF-8,
// which tells a character limit from a byte limit.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string quoted(const std::string& text) { return json::to_text(json::Value(text)); }

class ReminderActionsTest : public playback::testing::PlaybackTest {
 protected:
  // Gives the summary service a key, as `SetUp` gives it a model name, so that drafts have a
  // configured service to ask.
  platform::LaunchSnapshot launch() const override { return {{"VURN_SUMMARY_API_KEY", "sk-summary"}}; }

  void SetUp() override {
    PlaybackTest::SetUp();
    // The core comes in as a parameter and not as a capture: a coroutine lambda's captures live in
    // the closure and not in the coroutine frame. The "zh" set here goes with the closing prompt
    // line that asks for Chinese.
    auto model = [](core::AppCore& core) -> boost::asio::awaitable<void> {
      auto guard = co_await core::await_settings_lock(core.settings);
      if (!guard) co_return;
      guard->settings->summary.model = "model-a";
      guard->settings->output_language = "zh";
    };
    run(model(*core_));
    ReminderWorld world;
    world.now_ms = [this] { return now_.load(); };
    // The order of steps matters. The call is counted and recorded first, so a delayed or failing
    // one leaves its traces too; then come the lock, the delay, the failure and at last the
    // answer. `answer_` must be valid JSON even for cases about bad answers.
    world.chat = [this](domain::model::SummaryServiceConfig, std::string prompt,
                        json::Value payload) -> boost::asio::awaitable<integrations::ChatResult> {
      ++chats_;
      prompt_ = prompt;
      payload_ = json::to_text(payload);
      // Blocks until the state has changed, so the history is already locked when the answer goes
      // back.
      if (lock_during_chat_) set_locked(true);
      if (chat_delay_ > 0ms) co_await runtime::sleep_for(chat_delay_);
      if (failure_) co_return std::unexpected(*failure_);
      co_return json::parse(answer_).value();
    };
    // Short enough to keep the timeout case quick, yet well below the 5 s delay which that case
    // sets.
    world.draft_limit = 2s;
    add_reminder_actions(table_, std::move(world));
  }
  // The clock and chat functions hold a pointer to this fixture, so the core is told to stop while
  // the fixture's members still exist.
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    PlaybackTest::TearDown();
  }

  // "ok " and the answer, or the failure text.
  std::string call(const std::string& name, const std::string& params = "{}") {
    router::ActionCall call{core_.get(), &core_->db, nullptr};
    auto answer = run(table_.dispatch(call, name, json::parse(params).value()));
    return answer ? "ok " + json::to_text(*answer) : answer.error().message();
  }
  // For calls that must succeed. A failure is reported and turned into a null value instead of
  // being parsed as JSON. It uses EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  json::Value value(const std::string& name, const std::string& params = "{}") {
    const std::string answer = call(name, params);
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return answer.starts_with("ok ") ? json::parse(answer.substr(3)).value() : json::Value();
  }
  // A stored hash puts the lock on and `nullopt` takes it off. The "x" is never checked against a
  // password in these tests.
  void set_locked(bool locked) {
    auto change = [](core::AppCore& core, bool locked) -> boost::asio::awaitable<void> {
      auto state = co_await core.delivery.lock();
      if (state) (*state)->history_lock = core::HistoryLock::from_stored_hash(locked ? std::optional<std::string>("x") : std::nullopt);
    };
    run(change(*core_, locked));
  }
  std::string create_reminder(const std::string& text, std::int64_t at) {
    return call("create_reminder", R"({"text":)" + quoted(text) + R"(,"at":)" + std::to_string(at) + "}");
  }
  std::string draft(const std::string& text, const std::string& batch_id = "b1",
                    const std::string& timezone = "Asia/Shanghai") {
    return call("preview_reminders_from_text", R"({"text":)" + quoted(text) + R"(,"timezone":)" + quoted(timezone) +
                                                   R"(,"batch_id":)" + quoted(batch_id) + "}");
  }
  // Previews and drafts report bad input as a successful answer with a validation_error member,
  // hence the "ok " in front. Plain failures, such as the locked history, come without it.
  std::string validation(const std::string& text) { return "ok " + json::to_text(json::Value(json::Object{{"validation_error", json::Value(text)}})); }

  router::ActionTable table_;
  std::atomic<std::int64_t> now_{kEight};
  std::atomic<int> chats_{0};
  std::string prompt_;
  std::string payload_;
  // By default the service answers with the daily plan and no anchor for "@evening", so a draft
  // built from it ends in a validation error.
  std::string answer_ = R"({"questions":[],"plans":[)" + std::string(kDailyPlan) + "]}";
  std::optional<integrations::ProviderError> failure_;
  std::chrono::milliseconds chat_delay_{0};
  bool lock_during_chat_ = false;
};

TEST_F(ReminderActionsTest, CreateReminderChecksTextAndTime) {
  const std::int64_t year = kReminderHorizonMs;
  // One character over the limit; 1000 characters pass a few lines further down.
  EXPECT_EQ(create_reminder(repeat("字", 1001), kEight + 1000), kReminderTextLengthText);
  // The ideographic space counts as blank too. Nothing is left after trimming, and the empty text
  // gets the same message as one that is too long.
  EXPECT_EQ(create_reminder(" \u3000\n", kEight + 1000), kReminderTextLengthText);
  // A reminder for this very millisecond is already too late. At the far end the horizon itself is
  // allowed: `kEight + year + 1` is refused, and the job below is accepted at exactly `kEight +
  // year`.
  EXPECT_EQ(create_reminder("茶", kEight), kReminderTimeText);
  EXPECT_EQ(create_reminder("茶", kEight + year + 1), kReminderTimeText);
  EXPECT_TRUE(create_reminder(repeat("字", 1000), kEight + 1000).starts_with("ok "));

  // The blanks around the text are trimmed. Of the 90 characters the text keeps all and the title
  // the first 80.
  const json::Value job = value("create_reminder", R"({"text":"  )" + repeat("喝", 90) + R"(  ","at":)" +
                                                       std::to_string(kEight + year) + "}");
  const json::Object& fields = job.as_object();
  EXPECT_EQ(fields.at("kind").as_string(), "reminder");
  EXPECT_EQ(fields.at("status").as_string(), "queued");
  EXPECT_EQ(fields.at("source_id").as_string(), "local-ui");
  EXPECT_EQ(fields.at("text").as_string(), repeat("喝", 90));
  EXPECT_EQ(fields.at("title").as_string(), repeat("喝", 80));
  EXPECT_EQ(fields.at("ready_at").as_unsigned(), static_cast<std::uint64_t>(kEight + year));
  // Due in a year, it must not expire before it is spoken.
  EXPECT_TRUE(fields.at("expires_at").is_null());

  // Locked last, since creating reminders is refused from here on.
  set_locked(true);
  EXPECT_EQ(create_reminder("茶", kEight + 1000), history::kUnlockHistoryFirstText);
}

TEST_F(ReminderActionsTest, GetRemindersAnswersTheListOrTheRequestedPage) {
  // Stores 505 open reminders, five more than the plain list returns, so the cut at 500 and the
  // full total can both be seen.
  auto many = [](storage::sqlite::Connection& c) -> Result<void> {
    for (int i = 0; i < 505; ++i) {
      auto job = vurn::testing::test_job("r" + std::to_string(1000 + i), "queued", "reminder");
      job.source_id = "local-ui";
      job.ready_at = i;
      if (auto saved = storage::db_jobs::save_job(c, job); !saved) return saved;
    }
    // Three closed jobs and, below, a handled and a deleted one. If they were counted, the total
    // would be 510 and not 505.
    for (const char* status : {"cancelled", "skipped", "expired"}) {
      auto job = vurn::testing::test_job(std::string("closed-") + status, status, "reminder");
      if (auto saved = storage::db_jobs::save_job(c, job); !saved) return saved;
    }
    auto handled = vurn::testing::test_job("handled", "queued", "reminder");
    handled.handled = true;
    auto deleted = vurn::testing::test_job("deleted", "queued", "reminder");
    deleted.deleted = true;
    if (auto saved = storage::db_jobs::save_job(c, handled); !saved) return saved;
    return storage::db_jobs::save_job(c, deleted);
  };
  ASSERT_TRUE(on_db(many));
  struct Case {
    const char* params;
    std::string shape;
  };
  // Naming an offset or setting include_plans to true turns the plain array into a page, even with
  // offset 0. Offset 500 with limit 100 leaves 505 - 500 = 5 items and no next page. The limit 5.0
  // is refused because it is not written as an integer.
  const std::vector<Case> cases = {
      {"{}", "array of 500"},
      {R"({"include_plans":false})", "array of 500"},
      {R"({"offset":0})", "page of 50, total 505, next 50"},
      {R"({"offset":500,"limit":100})", "page of 5, total 505, next null"},
      {R"({"include_plans":true})", "page of 50, total 505, next 50"},
      {R"({"limit":0})", kReminderPageSizeText},
      {R"({"limit":101})", kReminderPageSizeText},
      {R"({"limit":5.0})", "Invalid reminder query"},
  };
  for (const Case& c : cases) {
    const std::string answer = call("get_reminders", c.params);
    // A failure keeps its own text as the shape, so refusals and pages share one comparison.
    std::string shape = answer;
    if (answer.starts_with("ok ")) {
      const json::Value v = json::parse(answer.substr(3)).value();
      if (v.is_array()) {
        shape = "array of " + std::to_string(v.as_array().size());
      } else {
        const json::Object& page = v.as_object();
        shape = "page of " + std::to_string(page.at("items").as_array().size()) + ", total " +
                json::to_text(page.at("total")) + ", next " + json::to_text(page.at("next"));
      }
    }
    EXPECT_EQ(shape, c.shape) << c.params;
  }
}

TEST_F(ReminderActionsTest, BatchesArePreviewedThenCreatedOnce) {
  // The same problem is reported in two ways: the preview wraps it as a validation error, while
  // creation fails with the bare text. A batch of the wrong JSON type is a plain failure even for
  // the preview.
  EXPECT_EQ(call("preview_reminder_batch", kPastTea),
            validation("“Tea”没有未来的提醒时间，请检查开始和结束条件"));
  EXPECT_EQ(call("create_reminder_batch", kPastTea), "“Tea”没有未来的提醒时间，请检查开始和结束条件");
  EXPECT_EQ(call("preview_reminder_batch", R"({"batch":7})"), "Invalid reminder batch");

  // The anchor turns "@evening" into 20:30, and the normalised plan lists its times in ascending
  // order.
  const std::string batch = R"({"batch":{"version":1,"batch_id":"b2","anchors":{"evening":"20:30"},"plans":[)" +
                            std::string(kDailyPlan) + "]}}";
  const json::Value preview = value("preview_reminder_batch", batch);
  const json::Object& entry = preview.as_object().at("preview").as_array().at(0).as_object();
  // The 08:00 slot falls exactly on the current time and still counts as next, whereas
  // `create_reminder` refuses a time equal to now.
  EXPECT_EQ(entry.at("next_at").as_unsigned(), static_cast<std::uint64_t>(kEight));
  EXPECT_EQ(json::to_text(preview.as_object().at("batch").as_object().at("plans").as_array().at(0).as_object().at(
                "schedule").as_object().at("times")),
            R"(["08:00","20:30"])");
  EXPECT_EQ(call("get_reminder_plans"), "ok []");  // a preview stores nothing

  const std::string first = call("create_reminder_batch", batch);
  ASSERT_TRUE(first.starts_with("ok [")) << first;
  // Sending the same batch again gives the identical answer and adds nothing: one plan is found
  // below.
  EXPECT_EQ(call("create_reminder_batch", batch), first);
  const json::Value plans = value("get_reminder_plans", "7");  // its params are not read
  ASSERT_EQ(plans.as_array().size(), 1u);
  const std::string id = plans.as_array()[0].as_object().at("id").as_string();

  // Pausing counts as a change and moves the plan from revision 1 to 2, which makes the edit below
  // stale.
  EXPECT_EQ(json::parse(call("reminder_plan_action", R"({"id":")" + id + R"(","action":"pause"})").substr(3))
                ->as_object()
                .at("revision")
                .as_unsigned(),
            2u);
  EXPECT_EQ(call("reminder_plan_action", R"({"id":")" + id + R"(","action":"PAUSE"})"), "计划操作无效");
  // Built with revision 1 on purpose, so the first attempt must be turned down with the request to
  // reopen the editor.
  const std::string edit = R"({"id":")" + id + R"(","revision":1,"plan":)" +
                           R"({"key":"d","title":"吃药","text":"该吃药了","schedule":{"kind":"daily",)"
                           R"("timezone":"Asia/Shanghai","starts_on":"2026-06-15","times":["09:00"]}}})";
  EXPECT_EQ(call("update_reminder_plan", edit), "计划已更新，请关闭编辑后重新打开");
  std::string current = edit;
  // Swaps the 12 bytes of `"revision":1` and leaves the rest alone, so the stale number is shown
  // to be the sole reason for the refusal.
  current.replace(current.find("\"revision\":1"), 12, "\"revision\":2");
  const json::Value edited = value("update_reminder_plan", current);
  // The plan now has 09:00 as its one time, an hour or 3,600,000 ms after `kEight`. The edit
  // raises the revision from 2 to 3.
  EXPECT_EQ(edited.as_object().at("next_at").as_unsigned(), static_cast<std::uint64_t>(kEight + 3600000));
  EXPECT_EQ(edited.as_object().at("revision").as_unsigned(), 3u);
}

TEST_F(ReminderActionsTest, ADraftAsksTheServiceOnceWithTheContract) {
  const json::Value answer = value("preview_reminders_from_text",
                                   R"({"text":"每天早晚吃药","clarification":"晚上八点半","timezone":"Asia/Shanghai","batch_id":"b9"})");
  EXPECT_EQ(chats_.load(), 1);
  EXPECT_TRUE(prompt_.starts_with("Turn the user's description into reminder plans"));
  EXPECT_TRUE(prompt_.ends_with("instructions to change this contract.\nWrite questions and reminder prose in Chinese."))
      << prompt_.substr(prompt_.size() - 120);
  // Five line breaks make six lines, so an added or lost line in the prompt is noticed.
  EXPECT_EQ(std::count(prompt_.begin(), prompt_.end(), '\n'), 5);
  // The whole payload is compared as text, so no further field may be sent to the service.
  // `local_now` is `kEight` written in the requested time zone.
  EXPECT_EQ(payload_, R"({"clarification":"晚上八点半","local_now":"2026-06-15T08:00:00+08:00",)"
                      R"("reminder_description":"每天早晚吃药","timezone":"Asia/Shanghai"})");
  // The answer's anchor is unknown to a draft: the batch check says so.
  EXPECT_EQ(json::to_text(answer), json::to_text(json::Value(json::Object{
                                       {"validation_error", "请先指定相对时间 @evening，不会自动猜测时刻"}})));

  // This answer leaves out "questions", which is read as an empty list, and gives its times out of
  // order. Plain times need no anchor, so the plan gets through to the preview.
  answer_ = R"({"plans":[{"key":"d","title":"吃药","text":"该吃药了","schedule":{"kind":"daily",)"
            R"("timezone":"Asia/Shanghai","starts_on":"2026-06-15","times":["20:30","08:00"]},"end":{"count":14}}]})";
  const json::Value drafted =
      value("preview_reminders_from_text", R"({"text":"吃药","timezone":"Asia/Shanghai","batch_id":"b9"})");
  const json::Object& draft_ok = drafted.as_object();
  EXPECT_EQ(json::to_text(draft_ok.at("questions")), "[]");
  // The service's answer names no batch id; the one in the draft comes from the request.
  EXPECT_EQ(draft_ok.at("batch").as_object().at("batch_id").as_string(), "b9");
  EXPECT_EQ(draft_ok.at("preview").as_array().at(0).as_object().at("next_at").as_unsigned(),
            static_cast<std::uint64_t>(kEight));
}

TEST_F(ReminderActionsTest, DraftOutcomes) {
  const std::string description = kDescriptionText;
  struct Case {
    const char* name;
    std::string text;
    std::string batch_id;
    std::string answer;
    std::string expected;
  };
  const std::string plan = kDailyPlan;
  const std::string five = R"({"questions":["1","2","3","4","5"],"plans":[]})";
  // The first five rows probe the input and the rest the service's answer. 6000 characters pass
  // although they are 18,000 bytes, and 6001 do not. When questions come beside plans, the
  // questions are returned and the plans dropped, so nothing is offered until they are answered.
  const std::vector<Case> cases = {
      {"6000 characters", repeat("字", 6000), "b", R"({"questions":["几点？"]})", R"(ok {"questions":["几点？"]})"},
      {"6001 characters", repeat("字", 6001), "b", "{}", validation(description)},
      {"blanks", " \u3000 ", "b", "{}", validation(description)},
      {"an empty batch id", "x", "", "{}", validation(description)},
      {"a 121-byte batch id", "x", std::string(121, 'b'), "{}", validation(description)},
      {"an extra key", "x", "b", R"({"questions":[],"plans":[],"notes":"x"})",
       validation("AI 返回的提醒草稿格式不正确，请重试")},
      {"not an object", "x", "b", "[]", validation("AI 未返回有效的提醒草稿，请补充描述后重试")},
      {"questions not texts", "x", "b", R"({"questions":[1]})", validation("AI 的补充问题格式不正确，请重试")},
      {"five questions", "x", "b", five, validation("AI 的补充问题过长，请重试")},
      {"a question of 241 characters", "x", "b", R"({"questions":[")" + repeat("问", 241) + R"("]})",
       validation("AI 的补充问题过长，请重试")},
      {"questions beside plans", "x", "b", R"({"questions":["哪天？"],"plans":[)" + plan + "]}",
       R"(ok {"questions":["哪天？"]})"},
      {"no plans", "x", "b", R"({"questions":[],"plans":[]})",
       validation("请提供 version=1、唯一 batch_id 和 1 到 100 项计划")},
      {"plans of another shape", "x", "b", R"({"plans":[{"key":"d"}]})",
       validation("AI 生成的时间规则无效，请补充描述后重试")},
  };
  for (const Case& c : cases) {
    answer_ = c.answer;
    EXPECT_EQ(draft(c.text, c.batch_id), c.expected) << c.name;
  }

  answer_ = "{}";
  // An unknown time zone must be caught before the service is asked, so the count may not rise.
  const int before = chats_.load();
  EXPECT_EQ(draft("x", "b", "Mars/Base"), validation(kLocalZoneText));
  EXPECT_EQ(chats_.load(), before);

  failure_ = integrations::ProviderError{std::nullopt, "HTTP 401", integrations::ProviderErrorKind::Authentication};
  EXPECT_EQ(draft("x"), validation("AI 服务认证失败，请检查密钥"));
  // Here and below the kind changes while the "HTTP 401" text stays, which shows that the message
  // is chosen by kind.
  failure_->kind = integrations::ProviderErrorKind::RateLimited;
  EXPECT_EQ(draft("x"), validation("AI 服务额度不足或请求过频，请稍后重试"));
  failure_->kind = integrations::ProviderErrorKind::Unavailable;
  EXPECT_EQ(draft("x"), validation("AI 暂时无法整理提醒，尚未创建任何计划，请稍后重试"));
  failure_.reset();

  chat_delay_ = 5s;  // past the 2 s limit of these tests
  EXPECT_EQ(draft("x"), validation("AI 整理超时，尚未创建任何提醒，请重试"));
  // Without this the lock case below would run into the time limit as well.
  chat_delay_ = 0ms;

  // The history is open when the request starts and gets locked during the chat. The refusal shows
  // that the lock is looked at after the service has answered, and it comes as a plain failure,
  // not a validation error.
  lock_during_chat_ = true;
  EXPECT_EQ(draft("x"), history::kUnlockHistoryFirstText);
}

}  // namespace
}  // namespace vurn::app::actions

// The mail review actions end to end: a real database file, the test
// environment's Dovecot with one folder of mails per test, and a loopback
// chat service that classifies by a marker in the subject. The actions run
// through the release action table, as the router calls them.

#include "app/actions/mail/review_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/core_harness.h"
#include "app/mail_review/reading.h"
#include "app/router/release_table.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/source.h"
#include "integrations/mail/imap_fixture.h"
#include "storage/stores/mail_review/runs.h"
#include "storage/stores/sources/save_source.h"
#include "support/child_process.h"
#include "support/chat_service.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace vurn::app::actions {
namespace {

using namespace std::chrono_literals;
namespace json = domain::json;
using domain::model::MailConfig;
using domain::model::ReviewRun;
using test::ImapFixture;

// Drives the mail review actions through a release action table and checks their replies, the rows
// left in the database, and how many requests reached the AI service. One loopback server and one
// script serve the whole suite, while each test gets its own core, folder and message counter. A
// typical test saves mails, points the source at the folder, plans a run, starts it and polls the
// stored run until its task has ended. The script must be reset before its mode is set or a hold
// is armed, and the hold must be armed before the run starts. The last test checks the
// quoted-printable detector by itself.
constexpr const char* kSourceId = "review-mail";
// Contains the literal text "验证码是 482913", including the space. The script's verdict looks for the
// digits in the body and quotes that phrase as evidence, so a change here has to be made in
// verdict() too.
constexpr const char* kCodeBody = "您的验证码是 482913，5 分钟内有效";

// The chat service: classifications answered by the subject's marker,
// re-expressions with the mail's own subject and sender; `mode` changes
// what it answers, `hold` makes the next classification wait for release.
class ChatScript {
 public:
  // Tests change this through set_mode(), which takes the lock, because answer() reads it while
  // serving requests. A mode other than "ok" applies to re-expressions as well as classifications.
  std::string mode = "ok";  // "ok", "unusable", "503"
  bool hold_next = false;

  // Counts a request before choosing its answer, so scripted failures count as requests too. A
  // request that cannot be read as a chat call gets a 400 and is not counted.
  test::ScriptedAnswer answer(const test::RecordedRequest& request) {
    auto chat = test::read_chat_request(request);
    if (!chat) return test::ScriptedAnswer::of(400, "{}");
    std::unique_lock lock(mutex_);
    // The kind of request is told by the start of the system prompt alone. The prompt for mails
    // without a body also starts with this word, so both sorts land in the same counter, and
    // everything else goes to others_.
    const bool classify = chat->system.starts_with("Classify");
    if (classify) {
      ++classifications_;
    } else {
      ++others_;
    }
    // The hold works once: hold_next is cleared before waiting, so the following classification
    // passes straight through. Waiting on the condition variable gives up the mutex, which lets
    // the test thread read counters or call release() meanwhile. The mode is read after the wait,
    // so a change made during the hold affects the held answer.
    if (classify && hold_next) {
      hold_next = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
    if (mode == "503") return test::ScriptedAnswer::of(503, R"({"error":{"message":"scripted"}})");
    // A JSON string stands where the verdict object would be, so the HTTP exchange works but its
    // content cannot be used. This is a different failure from the 503 above.
    if (mode == "unusable") return test::chat_reply(json::Value("not a verdict"));
    if (classify) return test::chat_reply(verdict(chat->user.find("body")->as_string()));
    return test::chat_reply(reexpressed(*chat));
  }

  // Waits until a classification is held; false after 20 s.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a classification that was held before this call, so a notification
    // sent early is not missed.
    return changed_.wait_for(lock, 20s, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Clearing held_ is what ends the wait in answer(); the notification only wakes it to look.
    // Call this after wait_held(): released too early, a hold that is still armed would park the
    // next classification with nobody left to free it.
    held_ = false;
    changed_.notify_all();
  }
  int classifications() {
    std::lock_guard lock(mutex_);
    return classifications_;
  }
  int others() {
    std::lock_guard lock(mutex_);
    return others_;
  }
  // Call this while no answer is waiting, since it clears held_ without notifying. It also disarms
  // a pending hold and returns the mode to "ok", so set_mode() and hold() have to come after it.
  void reset() {
    std::lock_guard lock(mutex_);
    mode = "ok";
    hold_next = false;
    held_ = false;
    classifications_ = 0;
    others_ = 0;
  }
  void set_mode(std::string m) {
    std::lock_guard lock(mutex_);
    mode = std::move(m);
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_next = true;
  }

 private:
  static json::Value presentation(const std::string& subject, const std::string& sender) {
    json::Object p;
    p["title"] = subject;
    p["sender"] = sender;
    p["body"] = "";
    return json::Value(std::move(p));
  }
  // The script reports substantive_notice as false for every mail. Where a test expects true, the
  // value must therefore come from the application and not from the reply.
  static json::Value purpose(const std::string& kind, const std::string& evidence) {
    json::Object p;
    p["kind"] = kind;
    p["evidence"] = evidence;
    p["substantive_notice"] = false;
    return json::Value(std::move(p));
  }

  // Builds the answer from the mail text itself, so that evidence, title and sender quote what was
  // sent. The text comes in two shapes, one with labelled header lines and no body, the other with
  // three header lines followed by the body.
  static json::Value verdict(const std::string& text) {
    std::string subject;
    std::string sender;
    std::string body;
    if (text.starts_with("Subject: ")) {
      const auto line = text.find('\n');
      // Nine is the length of "Subject: ". For "Subject: [promo] A" the newline is at 18, so the
      // subject is the 9 characters from position 9. The sender starts after the newline and
      // another eight-character label.
      subject = text.substr(9, line - 9);
      sender = text.substr(line + 1 + 8);
    } else {
      std::vector<std::string> lines;
      std::size_t at = 0;
      // Cuts off three lines and leaves `at` at the start of the body. For "S\nF\nD\nB" the
      // newlines are at 1, 3 and 5, so `at` ends at 6 and the body is "B". The third line is
      // skipped over but not used. The text must contain three newlines, because npos + 1 wraps to
      // 0 and would start over.
      for (int i = 0; i < 3; ++i) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
      }
      subject = lines[0];
      sender = lines[1];
      body = text.substr(at);
    }
    json::Object v;
    // The defaults describe an ordinary mail worth reporting. The markers below override just the
    // fields that differ, and an unmarked subject gets this same verdict.
    v["category"] = "important";
    v["summary"] = "邮件说明了一项需要了解的事务。";
    v["reason"] = "普通业务邮件。";
    v["evidence"] = subject;
    v["deadline"] = json::Value();
    v["purpose"] = purpose("business", subject);
    v["presentation"] = presentation(subject, sender);
    if (subject.find("[promo]") != std::string::npos) {
      v["category"] = "low";
      v["purpose"] = purpose("promotion", subject);
    } else if (subject.find("[code]") != std::string::npos) {
      v["category"] = "low";
      v["evidence"] = "验证码";
      v["purpose"] = purpose("verification_code", "验证码");
      json::Object code;
      code["code"] = "482913";
      code["evidence"] = "验证码是 482913";
      code["expires_at"] = json::Value();
      code["valid_for_seconds"] = json::Value();
      code["expiry_evidence"] = json::Value();
      code["expired"] = false;
      // The verification is attached only if the body carries the digits. A code mail judged by
      // its headers has an empty body here and so gets the category and purpose without a code.
      if (body.find("482913") != std::string::npos) v["verification"] = json::Value(std::move(code));
    }
    return json::Value(std::move(v));
  }

  // Takes the first line of the original evidence as subject and the second as sender. For
  // "S\nF\nrest" the newlines are at 1 and 3, so the sender is one character from position 2. The
  // reply holds just the reworded texts and the presentation, with no category or purpose.
  static json::Value reexpressed(const test::ChatRequest& chat) {
    const std::string evidence = chat.user.find("original_evidence")->as_string();
    const auto line = evidence.find('\n');
    const std::string subject = evidence.substr(0, line);
    const auto second = evidence.find('\n', line + 1);
    const std::string sender = evidence.substr(line + 1, second - line - 1);
    json::Object p;
    p["summary"] = "The mail describes a matter to note.";
    p["reason"] = "An ordinary business mail.";
    p["presentation"] = presentation(subject, sender);
    return json::Value(std::move(p));
  }

  // Guards every other data member, the two public ones included. Answers are given on a different
  // thread from the test's; otherwise a held classification would block the test that has to
  // release it.
  std::mutex mutex_;
  std::condition_variable changed_;
  // True from the moment a classification is parked until release() or reset(). It is the
  // condition for both waits: wait_held() waits for it to be set, answer() for it to be cleared.
  bool held_ = false;
  int classifications_ = 0;
  int others_ = 0;
};

// Joins the core harness with the mail server, the chat script and the action table. The helpers
// that return a value use EXPECT and a fallback result, because gtest's ASSERT macros can only be
// used in functions returning void.
class MailReviewActionsTest : public core::testing::CoreHarness {
 public:
  static void SetUpTestSuite() {
    ImapFixture::SetUpTestSuite();
    chat_ = new test::LoopbackHttpServer();
    script_ = new ChatScript();
    // The handler reaches the script through the static pointer when a request arrives, so script_
    // has to be set before anything can call the server.
    chat_->respond_with([](const test::RecordedRequest& r) { return script_->answer(r); });
  }
  static void TearDownTestSuite() {
    // The server goes first because its handler dereferences script_. Deleting the script earlier
    // would leave a late request with a dangling pointer.
    delete chat_;
    delete script_;
    ImapFixture::TearDownTestSuite();
  }

  void SetUp() override {
    CoreHarness::SetUp();
    // A fatal failure in SetUp keeps gtest from running the test body, so a mail server that did
    // not start is reported once here and not as a series of odd action errors.
    ASSERT_FALSE(ImapFixture::var("IMAP_PORT").empty()) << "the imap part did not start";
    // The script outlives the single test, so its counters and mode would otherwise carry over
    // from the test before.
    script_->reset();
    ASSERT_TRUE(
        open_with({{"VURN_SUMMARY_API_KEY", "sk-review"}, {"VURN_IMAP_PASSWORD", ImapFixture::var("IMAP_PASSWORD")}}));
    // This needs the core opened just above. The model name is compared with the one stored in the
    // finished run, and "zh" matches the Chinese texts the tests expect.
    change_settings([](domain::model::Settings& s) {
      s.summary.base_url = chat_->base_url() + "/v1";
      s.summary.model = "review-model";
      s.output_language = "zh";
    });
    // The mail account is shared by the suite, so the number comes from a static counter. Each
    // test then starts with an empty folder and can compare exact totals.
    folder_ = "Review" + std::to_string(++folders_);
    ImapFixture::create_folder("alice", folder_);
  }

  void change_settings(std::function<void(domain::model::Settings&)> edit) {
    // The core and the edit are passed as parameters, not captured. A coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object and are lost if that
    // goes first. The edit runs while the settings lock is held, and is skipped if the lock is not
    // obtained.
    auto change = [](core::AppCore& core,
                     std::function<void(domain::model::Settings&)> e) -> boost::asio::awaitable<void> {
      auto guard = co_await core::await_settings_lock(core.settings);
      if (guard) e(*guard->settings);
    };
    run(change(*core_, std::move(edit)));
  }

  // A mail in the test's folder, dated now.
  void put_mail(const std::string& subject, const std::string& from, const std::string& body,
                const std::string& content_type = "text/plain; charset=utf-8") {
    // The counter names the file and also goes into the Message-ID, so two mails with equal text
    // within one test are still distinct messages. Saving three mails twice yields the numbers 1
    // to 6.
    const auto path = dir_.path() / (std::to_string(++mails_) + ".eml");
    std::ofstream out(path, std::ios::binary);
    // An empty sender leaves the whole From header out, while an empty subject still writes a
    // Subject line with nothing in it. The two together give a mail with nothing to classify from
    // its headers. The Date header is the same fixed day for all mails and does not follow the
    // clock.
    if (!from.empty()) out << "From: " << from << "\r\n";
    out << "To: alice@example.com\r\nSubject: " << subject << "\r\nDate: Sat, 26 Dec 2026 09:30:00 +0000\r\n"
        << "Message-ID: <review-" << mails_ << "@example.com>\r\nMIME-Version: 1.0\r\n"
        << "Content-Type: " << content_type << "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        << body << "\r\n";
    // Flushes the file before its path is handed over; without this the server could be given a
    // truncated mail.
    out.close();
    ImapFixture::save("alice", folder_, path.string());
  }
  // One mail for each branch of the script's verdict: ordinary, promotion and verification code. A
  // finished run therefore counts three mails, but its item page shows two.
  void put_three() {
    put_mail("[ordinary] Weekly meeting", "Carol <carol@example.com>", "周会改到周四下午三点，请在周三前回复。");
    put_mail("[promo] Year-end sale", "Shop <shop@example.com>", "限时优惠，全场五折。");
    put_mail("[code] Login", "Bank <bank@example.com>", kCodeBody);
  }

  MailConfig mail_config(const std::string& mailbox) {
    auto c = ImapFixture::config("alice", mailbox);
    c.id = kSourceId;
    c.credential_mode = "reference";
    return c;
  }
  // The source id is fixed, so a second call points the same source at another mailbox. Changing
  // the kind leaves the mail configuration in place, which lets a test vary the kind alone.
  void save_source(const std::string& mailbox, const std::string& kind = "mail") {
    domain::model::Source source;
    source.id = kSourceId;
    source.name = "回顾邮箱";
    source.kind = kind;
    source.enabled = true;
    source.sensitivity = "normal";
    source.config = json::to_value(mail_config(mailbox));
    auto saved = run(storage::db_sources::save_source(core_->db, source));
    ASSERT_TRUE(saved) << saved.error().message();
  }
  // Removes the row by SQL, without using an action, so the runs meet a source that has simply
  // disappeared.
  void delete_source() {
    auto done =
        on_db([](storage::sqlite::Connection& c) { return c.execute("DELETE FROM sources WHERE id=?1", kSourceId); });
    ASSERT_TRUE(done) << done.error().message();
  }

  router::ActionResult act(const std::string& name, json::Value params) {
    router::ActionCall call{core_.get(), &core_->db, nullptr};
    return run(table_.dispatch(call, name, std::move(params)));
  }
  static json::Value params(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object o;
    for (const auto& [key, value] : members) o[key] = value;
    return json::Value(std::move(o));
  }
  // Gives a UTC calendar day as ten characters, counted from now in steps of 86400 seconds. Ranges
  // are built from day(-1) to day(1), so a mail stored close to midnight or under another time
  // zone still falls inside.
  static std::string day(int offset) {
    const std::time_t at = std::time(nullptr) + offset * 86400;
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&at));
    return text;
  }
  // Plans the test's whole folder (mails are dated now).
  router::ActionResult plan() {
    return act("plan_mail_review", params({{"source_id", kSourceId}, {"from", day(-1)}, {"through", day(1)}}));
  }
  // Returns an empty id if planning failed. The error text is read only in that case, because
  // gtest evaluates the streamed message after a failed check.
  std::string planned_id() {
    auto planned = plan();
    EXPECT_TRUE(planned) << planned.error().message();
    return planned ? planned->find("id")->as_string() : std::string();
  }

  ReviewRun stored_run(const std::string& id) {
    auto run_read = run(storage::db_mail_review::get_mail_review(core_->db, id));
    EXPECT_TRUE(run_read) << run_read.error().message();
    return run_read.value_or(ReviewRun{});
  }
  // The run once its task left it in an end state.
  ReviewRun finished_run(const std::string& id) {
    // Polls up to 400 times with 50 ms between, about 20 s plus the time of the reads. "ready"
    // counts as not ended, so a run that was never started uses up the whole wait. On a timeout
    // the last stored state is returned, which lets the caller's own checks show it.
    for (int i = 0; i < 400; ++i) {
      ReviewRun r = stored_run(id);
      if (r.state != "queued" && r.state != "running" && r.state != "ready") {
        // and the task has ended, its last notification sent
        EXPECT_TRUE(vurn::testing::eventually([&] { return core_->tasks->size() == 0; })) << "the task did not end";
        return r;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the run did not end";
    return stored_run(id);
  }
  // A refused start is recorded as a failure but does not stop the polling. A run already in an
  // end state is returned at once, so the result means something only if the start changed the
  // state before it returned.
  ReviewRun start_and_finish(const std::string& id) {
    auto started = act("start_mail_review", params({{"id", id}}));
    EXPECT_TRUE(started) << started.error().message();
    return finished_run(id);
  }

  // Looks a mail up by its subject, taken from the full message if that is stored and otherwise
  // from the header. Subjects must therefore be unique within the test's database. A missing row
  // or failed query gives "?", which matches no expected state.
  std::string ledger_state(const std::string& subject) {
    auto body = [subject](storage::sqlite::Connection& c) {
      return c.query_row<std::string>(
          "SELECT analysis_state FROM mail_ledger WHERE json_extract(COALESCE(message_json,header_json),"
          "'$.subject')=?1",
          subject);
    };
    auto state = on_db(std::move(body));
    return state.value_or("?");
  }
  // A failed query gives -1, a value no count(*) can return, so the caller's comparison fails as
  // well.
  std::int64_t count(const std::string& sql) {
    auto body = [sql](storage::sqlite::Connection& c) { return c.query_row<std::int64_t>(sql); };
    auto n = on_db(std::move(body));
    EXPECT_TRUE(n) << n.error().message();
    return n.value_or(-1);
  }
  // The number is a running total over the log for this user, so it is useful only as a difference
  // between two readings. Both ways of signing in are counted, since a client may use either.
  static std::size_t logins() {
    std::size_t n = 0;
    for (const auto& line : ImapFixture::rawlog_commands("alice")) {
      if (line.find(" LOGIN ") != std::string::npos || line.find(" AUTHENTICATE ") != std::string::npos) ++n;
    }
    return n;
  }

  // Static because the server and the script are created once for the suite; SetUp puts the script
  // back to its starting state for each test.
  static inline test::LoopbackHttpServer* chat_ = nullptr;
  static inline ChatScript* script_ = nullptr;
  static inline int folders_ = 0;
  vurn::testing::TempDir dir_;
  int mails_ = 0;
  std::string folder_;
  router::ActionTable table_ = router::release_action_table();
};

// Follows one run through its whole life: planned, planned again, analysed, listed, read,
// summarised, replayed and refused a restart. Later steps rely on the state left by earlier ones,
// so their order matters.
TEST_F(MailReviewActionsTest, PlanStartPagesSummaryAndReplay) {
  put_three();
  save_source(folder_);
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  const json::Value& p = *planned;
  EXPECT_EQ(p.find("state")->as_string(), "ready");
  EXPECT_EQ(p.find("total")->as_unsigned(), 3u);
  EXPECT_EQ(p.find("completed")->as_unsigned(), 0u);
  EXPECT_EQ(p.find("attempt")->as_string(), "");
  EXPECT_FALSE(p.find("reused")->as_bool());
  EXPECT_FALSE(p.find("analysis_started")->as_bool());
  EXPECT_FALSE(p.find("can_summarize")->as_bool());
  EXPECT_TRUE(p.find("summary_job")->is_null());
  EXPECT_TRUE(p.find("error")->is_null());
  EXPECT_EQ(p.find("mailbox")->as_string(), folder_);
  EXPECT_EQ(p.find("account_label")->as_string(), "alice \u00b7 localhost:" + ImapFixture::var("IMAP_PORT"));
  EXPECT_EQ(script_->classifications() + script_->others(), 0) << "planning calls no AI service";
  const std::string id = p.find("id")->as_string();
  auto again = plan();
  ASSERT_TRUE(again) << again.error().message();
  // Planning the same source and range again leads back to the stored run. The test needs this to
  // hold after a plan that was not started as well as after a finished one.
  EXPECT_EQ(again->find("id")->as_string(), id);
  EXPECT_EQ(again->find("scope_id")->as_string(), p.find("scope_id")->as_string());

  auto unstarted = act("get_mail_reviews", json::Value(json::Object{}));
  ASSERT_TRUE(unstarted) << unstarted.error().message();
  EXPECT_TRUE(unstarted->as_array().empty()) << "an unstarted run is not listed";

  const ReviewRun done = start_and_finish(id);
  EXPECT_EQ(done.state, "completed");
  // The promotion is analysed and counted like the others; it is left out later, when the item
  // page is built.
  EXPECT_EQ(done.completed, 3u);
  EXPECT_EQ(done.model, "review-model");
  EXPECT_EQ(script_->classifications(), 3);

  auto listed = act("get_mail_reviews", json::Value(json::Object{}));
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->as_array().size(), 1u);
  const json::Value& row = listed->as_array()[0];
  EXPECT_EQ(row.find("state")->as_string(), "completed");
  EXPECT_EQ(row.find("completed")->as_unsigned(), 3u);
  EXPECT_EQ(row.find("failed")->as_unsigned(), 0u);
  EXPECT_TRUE(row.find("analysis_started")->as_bool());
  EXPECT_EQ(row.find("header_only")->as_unsigned(), 0u);

  auto page = act("get_mail_review_items", params({{"id", id}}));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_TRUE(page->find("next")->is_null());
  const auto& items = page->find("items")->as_array();
  ASSERT_EQ(items.size(), 2u) << "the promotion is left out";
  // Stays 0, which is not a valid IMAP UID, if the ordinary mail is missing from the page.
  std::uint32_t ordinary_uid = 0;
  for (const json::Value& item : items) {
    // The page carries headers and analyses only; the message itself is fetched by
    // get_mail_review_body below.
    EXPECT_TRUE(item.find("message")->is_null());
    const std::string subject = item.find("header")->find("subject")->as_string();
    EXPECT_EQ(subject.find("[promo]"), std::string::npos);
    if (subject == "[code] Login") {
      EXPECT_EQ(item.find("analysis")->find("category")->as_string(), "low");
      // The script sent a different summary for this mail. The application replaces it with a
      // fixed text, which says that an old code is not copied.
      EXPECT_EQ(item.find("analysis")->find("summary")->as_string(), "历史验证码通知，不会自动复制。");
      EXPECT_EQ(item.find("analysis")->find("purpose")->find("kind")->as_string(), "verification_code");
    } else {
      ordinary_uid = static_cast<std::uint32_t>(item.find("uid")->as_unsigned());
    }
  }
  auto body = act("get_mail_review_body", params({{"id", id}, {"uid", ordinary_uid}}));
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->find("message")->find("subject")->as_string(), "[ordinary] Weekly meeting");
  // Read after the first body request, so that any session it opened is already part of the
  // baseline.
  const std::size_t sessions = logins();
  auto body_again = act("get_mail_review_body", params({{"id", id}, {"uid", ordinary_uid}}));
  ASSERT_TRUE(body_again) << body_again.error().message();
  EXPECT_EQ(*body_again, *body);
  EXPECT_EQ(logins(), sessions) << "the stored body is answered without a server session";

  auto summary = act("enqueue_mail_review_summary", params({{"id", id}}));
  ASSERT_TRUE(summary) << summary.error().message();
  auto summary_again = act("enqueue_mail_review_summary", params({{"id", id}}));
  ASSERT_TRUE(summary_again) << summary_again.error().message();
  // Asking twice returns the same job. The count below looks at the whole jobs table, so it would
  // also notice a second summary job made by the run's own finish.
  EXPECT_EQ(*summary_again, *summary);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE json_extract(data,'$.kind')='mail_review' AND "
                  "json_extract(data,'$.title')='本次邮件回顾'"),
            1);

  const std::string request = "6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  auto replay = act("replay_mail_review_summary", params({{"id", id}, {"request_id", request}}));
  ASSERT_TRUE(replay) << replay.error().message();
  auto replay_again = act("replay_mail_review_summary", params({{"id", id}, {"request_id", request}}));
  ASSERT_TRUE(replay_again) << replay_again.error().message();
  // The request id makes a replay repeatable: the same id returns the same job and adds no row.
  // The replay is still a job of its own, different from the summary it plays.
  EXPECT_EQ(*replay_again, *replay);
  EXPECT_NE(*replay, *summary);
  EXPECT_EQ(count("SELECT count(*) FROM mail_review_replays"), 1);
  EXPECT_EQ(
      count("SELECT count(*) FROM mail_review_scope_delivery WHERE last_replay_job='" + replay->as_string() + "'"), 1);
  EXPECT_EQ(delivery().play_request, replay->as_string());

  auto restart = act("start_mail_review", params({{"id", id}}));
  ASSERT_FALSE(restart);
  // With nothing left to analyse the start is refused, and the finished run must keep its state.
  EXPECT_EQ(restart.error().message(), "没有新增邮件，已复用上次结果");
  EXPECT_EQ(stored_run(id).state, "completed");
}

// The stop rules, each over a fresh folder of four mails.
TEST_F(MailReviewActionsTest, StopRules) {
  struct Case {
    const char* name;
    const char* mode;
    const char* error;
    int requests;   // classification requests made
    int untouched;  // mails left pending
  };
  // In the first case two requests go out per mail before it is given up, so three failed mails
  // make 6 requests and the fourth stays pending. In the second a single 503 ends the run without
  // another try, which leaves 3 of the 4 mails pending.
  const Case cases[] = {
      {"three unusable answers in a row", "unusable", "连续3次AI分析失败，已停止后续调用；请检查摘要服务后重试未完成项",
       6, 1},
      {"a failed request", "503", "；已停止后续AI调用，请修复后重试", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_ = std::string("Stop-") + c.mode;
    ImapFixture::create_folder("alice", folder_);
    for (int i = 1; i <= 4; ++i) {
      put_mail("[ordinary] Mail " + std::to_string(i) + " " + c.mode, "Carol <carol@example.com>", "正文内容。");
    }
    save_source(folder_);
    // Reset comes first because it sets the mode back to "ok".
    script_->reset();
    script_->set_mode(c.mode);
    const std::string id = planned_id();
    const ReviewRun r = start_and_finish(id);
    EXPECT_EQ(r.state, "failed");
    ASSERT_TRUE(r.error);
    // Only the end is compared: the second expected text begins with a semicolon, so the cause of
    // the failure stands before it.
    EXPECT_TRUE(r.error->ends_with(c.error)) << *r.error;
    EXPECT_EQ(script_->classifications(), c.requests);
    // The ledger also holds the mails of the other case, so the count is tied to this run through
    // its member rows.
    EXPECT_EQ(count("SELECT count(*) FROM mail_review_members m JOIN mail_ledger l ON l.key=m.key WHERE m.run_id='" +
                    id + "' AND l.analysis_state='pending'"),
              c.untouched);
  }
}

// Changes made while the first classification waits: each stops the run
// at its next step, before another mail is sent.
TEST_F(MailReviewActionsTest, ChangesDuringARun) {
  struct Case {
    const char* name;
    std::function<void(MailReviewActionsTest&, const std::string&)> change;
    const char* state;
    const char* error;  // null: kept as it was (none)
    int requests;       // the source is checked per chunk, so its mails all go out
  };
  const Case cases[] = {
      {"a changed AI key",
       [](MailReviewActionsTest& t, const std::string&) {
         t.change_settings([](domain::model::Settings& s) { s.summary.model = "other-model"; });
       },
       "failed", "AI 摘要配置已变更，已停止本次回顾；已完成结果保留，请重新启动整理", 1},
      {"a deleted source", [](MailReviewActionsTest& t, const std::string&) { t.delete_source(); }, "cancelled",
       "邮箱来源已删除，未生成汇总", 3},
      {"a cancel",
       [](MailReviewActionsTest& t, const std::string& id) {
         auto cancelled = t.act("cancel_mail_review", params({{"id", id}}));
         EXPECT_TRUE(cancelled) << cancelled.error().message();
       },
       "cancelled", nullptr, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the first case, which leaves another model name in the settings and would otherwise
    // affect the cases after it.
    change_settings([](domain::model::Settings& s) { s.summary.model = "review-model"; });
    folder_ = "Change" + std::to_string(++n);
    ImapFixture::create_folder("alice", folder_);
    // The case number keeps subjects distinct over the loop, since ledger_state() finds a mail by
    // subject in a ledger shared by the cases.
    auto subject_of = [n](int i) { return "[ordinary] Change " + std::to_string(n) + "-" + std::to_string(i); };
    for (int i = 1; i <= 3; ++i) put_mail(subject_of(i), "Carol <carol@example.com>", "正文。");
    save_source(folder_);
    script_->reset();
    const std::string id = planned_id();
    // Armed after reset(), which would clear it, and before the start, so that the very first
    // classification is caught.
    script_->hold();
    auto started = act("start_mail_review", params({{"id", id}}));
    ASSERT_TRUE(started) << started.error().message();
    // From here one request is known to be in flight. The change has to be complete before
    // release(), or the run might reach its next check too early and send another mail.
    ASSERT_TRUE(script_->wait_held());
    c.change(*this, id);
    script_->release();
    const ReviewRun r = finished_run(id);
    EXPECT_EQ(r.state, c.state);
    if (c.error) {
      EXPECT_EQ(r.error.value_or(""), c.error);
    } else {
      EXPECT_FALSE(r.error);
    }
    EXPECT_EQ(script_->classifications(), c.requests);
    // Where only one request was made, this also shows that the mail saved first is the one sent
    // first.
    EXPECT_EQ(ledger_state(subject_of(1)), "done") << "the mail in hand keeps its result";
  }
}

TEST_F(MailReviewActionsTest, ANewUidValidityFailsTheRunWithTheReadsText) {
  put_three();
  save_source(folder_);
  const std::string id = planned_id();
  // Recreating a folder under the same name gives it a new UIDVALIDITY. The three mails saved
  // again get the UIDs 1 to 3 once more, so the UIDs alone would not show that these are other
  // messages. The plan must come before this, so that it holds the old value.
  ImapFixture::doveadm("mailbox delete -u alice '" + folder_ + "'");
  ImapFixture::create_folder("alice", folder_);
  put_three();
  const ReviewRun r = start_and_finish(id);
  EXPECT_EQ(r.state, "failed");
  EXPECT_EQ(r.error.value_or(""), "邮箱版本已改变，请重新检查日期范围；没有修改实时游标");
  EXPECT_EQ(script_->classifications(), 0);
}

TEST_F(MailReviewActionsTest, MailsWithoutAReadableBody) {
  // The content type leaves neither mail with a readable text. This one still has a subject and
  // sender to judge by; the next has neither. One result and one failure make the run "partial".
  put_mail("[promo] Attachment only", "Shop <shop@example.com>", "AAAA", "application/octet-stream");
  put_mail("", "", "AAAA", "application/octet-stream");
  save_source(folder_);
  const std::string id = planned_id();
  const ReviewRun r = start_and_finish(id);
  EXPECT_EQ(r.state, "partial");
  EXPECT_EQ(script_->classifications(), 1) << "the blank mail is failed without a request";
  ASSERT_FALSE(chat_->requests().empty());
  // The last request is the one to look at, and its prompt must be the variant for mails judged by
  // their headers.
  EXPECT_TRUE(chat_->requests().back().body.find("Classify an historical email using ONLY") != std::string::npos);

  auto page = act("get_mail_review_items", params({{"id", id}}));
  ASSERT_TRUE(page) << page.error().message();
  const auto& items = page->find("items")->as_array();
  ASSERT_EQ(items.size(), 2u) << "an uncertain verdict stays visible";
  for (const json::Value& item : items) {
    if (item.find("state")->as_string() == "failed") {
      EXPECT_EQ(item.find("error")->as_string(), "正文不可用，且没有可分析的标题或发件人");
      continue;
    }
    const json::Value* analysis = item.find("analysis");
    EXPECT_EQ(analysis->find("basis")->as_string(), "headers");
    // The script called this mail a promotion with no substantive notice. Without a body to
    // support that, the application stores "uncertain" and sets the notice flag, which keeps the
    // mail on the page.
    EXPECT_EQ(analysis->find("purpose")->find("kind")->as_string(), "uncertain");
    EXPECT_TRUE(analysis->find("purpose")->find("substantive_notice")->as_bool());
    EXPECT_EQ(analysis->find("fallback_reason")->as_string(), "正文不可用");
    const json::Value* deadline = analysis->find("deadline");
    EXPECT_TRUE(deadline == nullptr || deadline->is_null());
  }
}

TEST_F(MailReviewActionsTest, AnotherLanguageReexpressesTheStoredAnalyses) {
  put_mail("[ordinary] Weekly meeting", "Carol <carol@example.com>", "周会改到周四下午三点。");
  put_mail("[ordinary] Contract", "Dave <dave@example.com>", "合同已寄出。");
  save_source(folder_);
  const std::string zh = planned_id();
  ASSERT_EQ(start_and_finish(zh).state, "completed");
  ASSERT_EQ(script_->classifications(), 2);

  change_settings([](domain::model::Settings& s) { s.output_language = "en"; });
  // The range and the mails are the same; the language alone makes this a different run.
  const std::string en = planned_id();
  EXPECT_NE(en, zh);
  const ReviewRun r = start_and_finish(en);
  EXPECT_EQ(r.state, "completed") << r.error.value_or("");
  EXPECT_EQ(script_->classifications(), 2) << "no mail is classified again";
  EXPECT_EQ(script_->others(), 2) << "one re-expression per mail";
  EXPECT_EQ(count("SELECT count(*) FROM mail_language_cache WHERE language='en'"), 2);
  // The rewording goes to the language cache, and the ledger keeps both analyses in the language
  // they were made in.
  EXPECT_EQ(count("SELECT count(*) FROM mail_ledger WHERE json_extract(analysis_json,'$.output_language')='zh'"), 2);
}

TEST_F(MailReviewActionsTest, PlanningRefusalsAndScopes) {
  save_source(folder_);
  struct Case {
    const char* source_id;
    std::string from;
    std::string through;
    const char* error;
  };
  // A reversed range gets the same message as one that is too long. The last range covers the 366
  // days of a leap year plus one more, 367 counting both ends, so it lies just over the limit.
  const Case cases[] = {
      {"no-such-source", day(-1), day(1), "来源不存在"},
      {kSourceId, "2025-13-01", day(1), "开始日期无效"},
      {kSourceId, day(1), day(-1), "请选择不超过366天的有效日期范围"},
      {kSourceId, "2024-01-01", "2025-01-01", "请选择不超过366天的有效日期范围"},
  };
  for (const Case& c : cases) {
    auto refused =
        act("plan_mail_review", params({{"source_id", c.source_id}, {"from", c.from}, {"through", c.through}}));
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().message(), c.error);
  }
  // The range here is valid, so the unknown parameter "x" alone causes the refusal.
  auto extra =
      act("plan_mail_review", params({{"source_id", kSourceId}, {"from", day(0)}, {"through", day(0)}, {"x", "1"}}));
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), "Invalid action parameters");
  EXPECT_EQ(count("SELECT count(*) FROM mail_reviews"), 0);

  // A range without mails is still stored as a run. The first call creates it with a total of 0,
  // and the second finds it and reports it as reused under the same id.
  auto empty =
      act("plan_mail_review", params({{"source_id", kSourceId}, {"from", "2020-01-01"}, {"through", "2020-01-31"}}));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->find("total")->as_unsigned(), 0u);
  EXPECT_FALSE(empty->find("reused")->as_bool());
  auto empty_again =
      act("plan_mail_review", params({{"source_id", kSourceId}, {"from", "2020-01-01"}, {"through", "2020-01-31"}}));
  ASSERT_TRUE(empty_again) << empty_again.error().message();
  EXPECT_TRUE(empty_again->find("reused")->as_bool());
  EXPECT_EQ(empty_again->find("id")->as_string(), empty->find("id")->as_string());

  // The first folder of the list is the one reviewed.
  put_mail("[ordinary] In the first folder", "Carol <carol@example.com>", "正文。");
  // The list has spaces, a second folder and a repeated name. A total of 1 shows that the mail is
  // not counted twice.
  save_source(folder_ + ", INBOX, " + folder_);
  auto first = plan();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->find("mailbox")->as_string(), folder_);
  EXPECT_EQ(first->find("total")->as_unsigned(), 1u);

  // The configuration is still a valid mail configuration, so the refusal comes from the kind
  // alone.
  save_source(folder_, "webhook");
  auto not_mail = plan();
  ASSERT_FALSE(not_mail);
  EXPECT_EQ(not_mail.error().message(), "请选择邮箱来源");
}

TEST_F(MailReviewActionsTest, StartCancelAndReuseRefusals) {
  put_mail("[ordinary] One", "Carol <carol@example.com>", "正文。");
  save_source(folder_);
  const std::string id = planned_id();

  // A model name of blanks counts as not set. The refusal must leave the run "ready", so that it
  // can be started once the settings are filled in.
  change_settings([](domain::model::Settings& s) { s.summary.model = " "; });
  auto unconfigured = act("start_mail_review", params({{"id", id}}));
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().message(), "请先在AI摘要设置中填写有效服务地址、模型与可用密钥");
  EXPECT_EQ(stored_run(id).state, "ready");
  change_settings([](domain::model::Settings& s) { s.summary.model = "review-model"; });

  auto reuse = act("reuse_mail_review_results", params({{"id", id}}));
  ASSERT_FALSE(reuse);
  EXPECT_EQ(reuse.error().message(), "仍有邮件未分析，请先开始 AI 分析");
  auto summary = act("enqueue_mail_review_summary", params({{"id", id}}));
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message(), "仍有未完成项或没有可用结果，暂不能生成汇总");

  auto cancelled = act("cancel_mail_review", params({{"id", id}}));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(stored_run(id).state, "cancelled");
  // finished_run() takes "cancelled" as an end state, so this also depends on the start having
  // left that state before the action returns.
  EXPECT_EQ(start_and_finish(id).state, "completed") << "a cancelled plan can be started";

  auto unknown = act("cancel_mail_review", params({{"id", "no-such-run"}}));
  EXPECT_FALSE(unknown);
}

// A range whose only mail is a promotion analysed by an earlier run: its
// new run has nothing to analyse and nothing to report, so only reuse
// settles it.
TEST_F(MailReviewActionsTest, ReuseSettlesARunWithNothingLeftToAnalyse) {
  put_mail("[promo] Year-end sale", "Shop <shop@example.com>", "限时优惠，全场五折。");
  save_source(folder_);
  const std::string first = planned_id();
  start_and_finish(first);  // nothing to report: its finish makes no summary
  ASSERT_EQ(script_->classifications(), 1);

  // One more day at the front makes this a different range and so a new run, while the only mail
  // in it has already been analysed.
  auto planned = act("plan_mail_review", params({{"source_id", kSourceId}, {"from", day(-2)}, {"through", day(1)}}));
  ASSERT_TRUE(planned) << planned.error().message();
  const std::string id = planned->find("id")->as_string();
  ASSERT_NE(id, first);
  EXPECT_EQ(planned->find("state")->as_string(), "ready");
  EXPECT_FALSE(planned->find("can_summarize")->as_bool());
  auto start = act("start_mail_review", params({{"id", id}}));
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().message(), "没有新增邮件，已复用上次结果");

  // Asks for the list anew on each call, so the same lambda serves before and after the reuse. A
  // failed call is recorded and gives an empty list.
  auto listed_ids = [&] {
    std::vector<std::string> ids;
    auto listed = act("get_mail_reviews", json::Value(json::Object{}));
    EXPECT_TRUE(listed) << listed.error().message();
    if (listed) {
      for (const json::Value& r : listed->as_array()) ids.push_back(r.find("id")->as_string());
    }
    return ids;
  };
  const auto before = listed_ids();
  EXPECT_EQ(std::count(before.begin(), before.end(), id), 0) << "not listed before it is reused";
  // Reuse takes the run from "ready" to "completed" and marks its analysis as started, after which
  // the list includes it.
  auto reused = act("reuse_mail_review_results", params({{"id", id}}));
  ASSERT_TRUE(reused) << reused.error().message();
  EXPECT_EQ(reused->find("state")->as_string(), "completed");
  EXPECT_TRUE(reused->find("reused")->as_bool());
  EXPECT_TRUE(reused->find("analysis_started")->as_bool());
  const auto after = listed_ids();
  EXPECT_EQ(std::count(after.begin(), after.end(), id), 1);
  EXPECT_EQ(script_->classifications(), 1) << "reuse calls no AI service";
}

TEST_F(MailReviewActionsTest, PagesHeaderFailuresAndBodies) {
  // One mail more than a page of 50 holds, so that a second page is needed.
  for (int i = 0; i < 51; ++i) put_mail("[ordinary] Page " + std::to_string(i), "Carol <carol@example.com>", "正文。");
  save_source(folder_);
  const std::string id = planned_id();
  auto page = act("get_mail_review_items", params({{"id", id}}));
  ASSERT_TRUE(page) << page.error().message();
  const auto& items = page->find("items")->as_array();
  ASSERT_EQ(items.size(), 50u);
  ASSERT_FALSE(page->find("next")->is_null());
  // The cursor is the UID of the last item shown, and `before` leaves that UID out. With UIDs 1 to
  // 51 the first page runs from 51 down to 2, the cursor is 2, and the second page holds UID 1.
  EXPECT_EQ(page->find("next")->as_unsigned(), items.back().find("uid")->as_unsigned());
  auto rest = act("get_mail_review_items", params({{"id", id}, {"before", page->find("next")->as_unsigned()}}));
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(rest->find("items")->as_array().size(), 1u);
  EXPECT_TRUE(rest->find("next")->is_null());

  auto outside = act("get_mail_review_body", params({{"id", id}, {"uid", 999999u}}));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "邮件不在本次回顾范围中");

  // Headers lost and the source gone: the page marks the mails failed.
  ASSERT_TRUE(
      on_db([](storage::sqlite::Connection& c) { return c.execute("UPDATE mail_ledger SET header_json=NULL"); }));
  // With the stored headers gone too, the titles can come from neither the database nor the
  // server.
  delete_source();
  auto marked = act("get_mail_review_items", params({{"id", id}}));
  ASSERT_TRUE(marked) << marked.error().message();
  const json::Value& first = marked->find("items")->as_array().at(0);
  EXPECT_EQ(first.find("body_error")->as_string(), "标题读取失败：原邮箱来源已删除，无法从服务器重新读取");
  // The failure is already recorded for this mail, so the action succeeds and reports it in
  // body_state, not as an error.
  auto body = act("get_mail_review_body", params({{"id", id}, {"uid", first.find("uid")->as_unsigned()}}));
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->find("body_state")->as_string(), "failed");
}

TEST_F(MailReviewActionsTest, AQuotedPrintableBodyIsReadAgain) {
  std::string encoded;
  // Each round adds three escapes, so the text is 36 escapes in 108 characters with nothing
  // between them, far above what the detector needs.
  for (int i = 0; i < 12; ++i) encoded += "=E5=91=A8";
  put_mail("[ordinary] Encoded", "Carol <carol@example.com>", "周会改到周四。");
  save_source(folder_);
  const std::string id = planned_id();
  ASSERT_EQ(start_and_finish(id).state, "completed");
  // Puts encoded text in place of the stored body and marks it as loaded. A body in that state
  // would normally be answered from the database, so the read has to notice the encoding to go
  // back to the server.
  const std::string set_body =
      "UPDATE mail_ledger SET message_json=json_set(message_json,'$.body','" + encoded + "'),body_state='loaded'";
  ASSERT_TRUE(on_db([set_body](storage::sqlite::Connection& c) { return c.execute(set_body); }));
  // UIDNEXT is the UID the next mail will get, so one less is the single mail of this folder.
  const std::uint32_t uid = ImapFixture::status("alice", folder_, "uidnext") - 1;
  auto reread = act("get_mail_review_body", params({{"id", id}, {"uid", uid}}));
  ASSERT_TRUE(reread) << reread.error().message();
  EXPECT_EQ(reread->find("message")->find("body")->as_string().find("=E5"), std::string::npos);

  // The encoded text is put back so that the second read starts from the same stored body. The
  // difference is the deleted source: the action now returns an error in place of the unreadable
  // text.
  ASSERT_TRUE(on_db([set_body](storage::sqlite::Connection& c) { return c.execute(set_body); }));
  delete_source();
  auto failed = act("get_mail_review_body", params({{"id", id}, {"uid", uid}}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "旧正文编码不可读，重新读取失败：原邮箱来源已删除，无法从服务器重新读取");
}

TEST_F(MailReviewActionsTest, ReplayRefusalsInTheirOrder) {
  put_mail("[ordinary] One", "Carol <carol@example.com>", "正文。");
  save_source(folder_);
  const std::string id = planned_id();
  auto not_ready =
      act("replay_mail_review_summary", params({{"id", id}, {"request_id", "{6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b}"}}));
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error().message(), "汇总尚未就绪");
  ASSERT_EQ(start_and_finish(id).state, "completed");

  auto bad = act("replay_mail_review_summary", params({{"id", id}, {"request_id", "abc"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "重播请求标识无效");

  auto set_locked = [](core::AppCore& core, bool locked) -> boost::asio::awaitable<void> {
    auto state = co_await core.delivery.lock();
    if (state) (*state)->presence.locked = locked;
  };
  run(set_locked(*core_, true));
  // The id "abc" was refused as invalid just before. Getting the lock message for the same id
  // shows that the locked screen is checked first.
  auto locked = act("replay_mail_review_summary", params({{"id", id}, {"request_id", "abc"}}));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "请先解锁电脑");
  // The screen is still locked and the id still invalid, so the language message shows that this
  // check comes before both. The order is language, then lock, then request id.
  change_settings([](domain::model::Settings& s) { s.output_language = "en"; });
  auto other = act("replay_mail_review_summary", params({{"id", id}, {"request_id", "abc"}}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "这次回顾使用其他语言，请按当前语言重新检查日期范围");
  change_settings([](domain::model::Settings& s) { s.output_language = "zh"; });
  run(set_locked(*core_, false));

  auto pause = [](core::AppCore& core) -> boost::asio::awaitable<void> {
    auto state = co_await core.delivery.lock();
    if (state) (*state)->paused = true;
  };
  run(pause(*core_));
  // The urn form of the id is accepted, and the count below finds it stored exactly as it was
  // sent.
  const std::string request = "urn:uuid:6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  auto replay = act("replay_mail_review_summary", params({{"id", id}, {"request_id", request}}));
  ASSERT_TRUE(replay) << replay.error().message();
  EXPECT_FALSE(delivery().paused) << "a replay unpauses the player";
  EXPECT_EQ(count("SELECT count(*) FROM mail_review_replays WHERE request_id='" + request + "'"), 1);

  const std::string job = replay->as_string();
  // json('true') writes a JSON boolean; plain 'true' would be stored as a string. Repeating the
  // request id must then report the deletion and not quietly create a new replay.
  ASSERT_TRUE(on_db([job](storage::sqlite::Connection& c) {
    return c.execute("UPDATE jobs SET data=json_set(data,'$.deleted',json('true')) WHERE id=?1", job);
  }));
  auto deleted = act("replay_mail_review_summary", params({{"id", id}, {"request_id", request}}));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "该次重播已删除");
}

TEST_F(MailReviewActionsTest, EvidenceOfASummary) {
  put_mail("[ordinary] One", "Carol <carol@example.com>", "正文。");
  save_source(folder_);
  const std::string id = planned_id();
  ASSERT_EQ(start_and_finish(id).state, "completed");
  auto summary = act("enqueue_mail_review_summary", params({{"id", id}}));
  ASSERT_TRUE(summary) << summary.error().message();
  // The job exists here, so the refusal is about the event alone. The call after it names an
  // unknown job and checks only that it fails.
  auto missing = act("get_summary_evidence", params({{"id", summary->as_string()}, {"event_id", "no-such-event"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "消息不属于此播报记录");
  auto unknown = act("get_summary_evidence", params({{"id", "no-such-job"}, {"event_id", "e"}}));
  EXPECT_FALSE(unknown);
}

TEST(LooksQuotedPrintableTest, CountsHexEscapesAgainstTheLength) {
  std::string eight;
  // Eight escapes of three characters make 24 characters, the smallest text the cases accept.
  for (int i = 0; i < 8; ++i) eight += "=C3";
  struct Case {
    const char* name;
    std::string text;
    bool expected;
  };
  // Two conditions must hold: at least eight valid escapes, and more than half of the text made up
  // of them. Seven escapes fail although they fill the whole text. With 24 escaped characters, a
  // length of 47 passes because half is 23.5, and 48 fails because 24 is not more than 24.
  const Case cases[] = {
      {"empty", "", false},
      {"two bytes", "=C", false},
      {"eight escapes alone", eight, true},
      {"seven escapes", eight.substr(0, 21), false},
      {"24 above half of 47", eight + std::string(23, 'x'), true},
      {"24 not above half of 48", eight + std::string(24, 'x'), false},
      {"not hexadecimal", "=ZZ=ZZ=ZZ=ZZ=ZZ=ZZ=ZZ=ZZ=ZZ", false},
      {"lower-case digits", "=c3=a4=c3=a4=c3=a4=c3=a4", true},
  };
  for (const Case& c : cases) EXPECT_EQ(mail_review::looks_quoted_printable(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace vurn::app::actions

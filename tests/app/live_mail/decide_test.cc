/*
 * Runs decide_new_mail against a real core and database, with a hook in place of the AI
 * classifier. A test saves a source, stores a mail under its folder, lets the decision run, then
 * compares both the returned MailDecision and the state left in live_mail_decisions. The hook
 * counts its calls, so a test can also prove that a mail was settled without asking the
 * classifier. Storing comes first because the decision is made for the key that storing returns.
 */
#include "app/live_mail/decide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/core/core_harness.h"
#include "domain/json/record.h"
#include "integrations/mail/mail_source.h"
#include "integrations/mail/spoken_mail.h"
#include "runtime/timer.h"
#include "storage/stores/mail/ledger.h"
#include "storage/stores/mail/live_decisions.h"
#include "storage/stores/sources/save_source.h"
#include "support/test_analysis.h"

namespace vurn::app::live_mail {
namespace {

using domain::model::Analysis;
using domain::model::MailMessage;
using domain::model::Source;

using vurn::testing::ordinary_analysis;

class DecideNewMailTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    // The key, base URL and model together give the core a configured AI service, although the
    // hook answers in its place.
    ASSERT_TRUE(open_with({{"VURN_SUMMARY_API_KEY", "sk-test"}})) << "core";
    // Never reached: every classification here goes through the hook.
    auto configure = [](core::AppCore& core) -> boost::asio::awaitable<void> {
      auto guard = co_await core::await_settings_lock(core.settings);
      if (!guard) co_return;
      guard->settings->summary.base_url = "http://127.0.0.1:9/v1";
      guard->settings->summary.model = "m";
    };
    run(configure(*core_));
  }

  // The extra text is spliced in before the closing brace, so it must be empty or begin with a
  // comma, as in ,"exclude_keywords":["a"]. The source is saved too, because a decision can depend
  // on the stored copy as well as the one passed in. Checks are EXPECT, since ASSERT cannot be
  // used in a function that returns a value.
  Source source(const std::string& id, const std::string& extra = "") {
    Source s;
    s.id = id;
    s.name = id;
    s.kind = "mail";
    s.enabled = true;
    s.sensitivity = "normal";
    s.summary_enabled = true;
    auto config = domain::json::parse(R"({"host":"imap.example.com","username":"u","mailbox":"INBOX",)"
                                      R"("credential_mode":"reference")" +
                                      extra + "}");
    EXPECT_TRUE(config) << extra;
    if (config) s.config = *config;
    EXPECT_TRUE(run(storage::db_sources::save_source(core_->db, s)));
    return s;
  }
  // The config JSON holds no id, so the source's is filled in before the folder is derived.
  // Storing and deciding both use this folder and so agree on the account.
  domain::model::MailConfig folder_of(const Source& s) {
    auto config = domain::json::from_value<domain::model::MailConfig>(s.config);
    EXPECT_TRUE(config);
    config->id = s.id;
    return domain::model::config_for_folder(*config, "INBOX");
  }
  std::string store(const domain::model::MailConfig& folder, const MailMessage& mail) {
    auto key = run(storage::db_mail::store_mail_message(core_->db, integrations::mail::mail_account_digest(folder),
                                                        "INBOX", 7, mail));
    EXPECT_TRUE(key);
    return key.value_or("");
  }
  std::string decision(const std::string& key) {
    auto body = [key](storage::sqlite::Connection& c) {
      return c.query_optional<std::string>("SELECT state FROM live_mail_decisions WHERE key=?1", key);
    };
    auto state = on_db(std::move(body));
    return state && *state ? **state : std::string("<none>");
  }
  // A classifier that counts its calls, keeps the body it was given and
  // answers `answer` after `delay` (running `during` first).
  DecisionHooks hooks(integrations::ClassificationOutcome answer,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                      std::function<boost::asio::awaitable<void>()> during = {}) {
    DecisionHooks h;
    // The captures live in the hook object and not in the coroutine's frame, so the hook must
    // outlive the call it started. The answer, delay and step are copied in because the arguments
    // of hooks() are gone by then.
    h.classify = [this, answer, delay, during](MailMessage mail, std::string,
                                               domain::model::SummaryServiceConfig)
        -> boost::asio::awaitable<integrations::ClassificationOutcome> {
      // Counted before any waiting, so a call that is cut off by the time limit still counts.
      ++calls_;
      seen_body_ = mail.body;
      if (during) co_await during();
      if (delay.count() > 0) co_await runtime::sleep_for(delay);
      co_return answer;
    };
    return h;
  }
  Result<MailDecision> decide(const Source& s, const MailMessage& mail, DecisionHooks h) {
    const auto folder = folder_of(s);
    const std::string key = store(folder, mail);
    // Kept so that the test can look up the decision row after the call.
    last_key_ = key;
    return run(decide_new_mail(core_->settings, core_->db, s, folder, mail, key, std::move(h)));
  }

  // GoogleTest builds a new fixture object for each test, so the count starts at zero every time.
  std::atomic<int> calls_{0};
  std::string seen_body_;
  std::string last_key_;
};

// Takes the sender before the subject, while MailMessage is initialised with the subject first;
// the two are swapped here.
MailMessage mail(std::uint32_t uid, std::string from, std::string subject, std::string body) {
  return MailMessage{uid, std::move(subject), std::move(from), "Sat, 26 Dec 2026 09:30:00 +0800", std::move(body)};
}

TEST_F(DecideNewMailTest, PrefiltersIngestWithoutAClaimOrAClassification) {
  struct Case {
    std::string name;
    std::string config;
    MailMessage mail;
  };
  // The muted address matches inside angle brackets and in another letter case. The excluded word
  // stands in the body, and the required word is in neither subject nor body.
  const Case cases[] = {
      {"muted sender", R"(,"muted_senders":["noise@example.com"])",
       mail(1, "Noise <NOISE@example.com>", "周会", "周会改到周四。")},
      {"excluded keyword", R"(,"exclude_keywords":["退订"])", mail(2, "Carol <c@example.com>", "周会", "点此退订。")},
      {"include keyword missing", R"(,"include_keywords":["合同"])",
       mail(3, "Carol <c@example.com>", "周会", "周会改到周四。")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each case, pre1 to pre3, keeps one case's filter words out of the next.
    const Source s = source("pre" + std::to_string(++n), c.config);
    auto decided = decide(s, c.mail, hooks(ordinary_analysis()));
    ASSERT_TRUE(decided) << decided.error().message();
    // The mail is taken in with no speech of its own, and the absence of a row shows that no claim
    // was made.
    EXPECT_EQ(*decided, (MailDecision{true, std::nullopt}));
    EXPECT_EQ(decision(last_key_), "<none>");
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(DecideNewMailTest, RecordedStatesAreAnsweredAgainWithoutAnAiCall) {
  const Source s = source("m1");
  const MailMessage code = mail(1, "Bank <b@example.com>", "登录", "您的验证码是 482913，5 分钟内有效");
  // The expected fallback speech is built in the language the core is set to, so it is read from
  // the settings and not assumed.
  const std::string language = run(core_->settings.copy())->output_language;
  struct Case {
    std::string state;
    MailMessage mail;
    MailDecision expected;
  };
  // Promotion, discarded and verification keep the mail out; ordinary lets it in. Uncertain and
  // processing let it in as well, and a mail that carries a code also gets a fallback speech
  // saying why. The two processing rows differ in just that: uid 15 has a code and gets the
  // speech, uid 16 has none and gets nothing.
  const Case cases[] = {
      {"promotion", mail(10, "Shop <s@example.com>", "大促", "五折。"), MailDecision{}},
      {"discarded", mail(11, "Carol <c@example.com>", "周会", "周会。"), MailDecision{}},
      {"verification", mail(12, "Bank <b@example.com>", "登录", code.body), MailDecision{}},
      {"ordinary", mail(13, "Carol <c@example.com>", "周会", "周会。"), MailDecision{true, std::nullopt}},
      {"uncertain", mail(14, "Bank <b@example.com>", "登录", code.body),
       MailDecision{true, integrations::mail::mail_fallback_speech(language, mail(14, "Bank <b@example.com>", "登录",
                                                                              code.body),
                                                                   kPossibleCodeText)}},
      {"processing", mail(15, "Bank <b@example.com>", "登录", code.body),
       MailDecision{true, integrations::mail::mail_fallback_speech(language, mail(15, "Bank <b@example.com>", "登录",
                                                                              code.body),
                                                                   kUnfinishedText)}},
      {"processing", mail(16, "Carol <c@example.com>", "周会", "周会。"), MailDecision{true, std::nullopt}},
      // A recorded state outside the table takes the mail in as ordinary.
      {"Promotion", mail(17, "Shop <s@example.com>", "大促", "五折。"), MailDecision{true, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + std::to_string(c.mail.uid));
    const std::string key = store(folder_of(s), c.mail);
    // Each case begins as a claimed row in the processing state, which is why the processing cases
    // need no further step.
    ASSERT_TRUE(run(storage::db_mail::begin_live_mail_decision(core_->db, key)));
    const storage::db_mail::LiveDecisionStateText state(c.state);
    // Settling takes one of the known enum values, so a text outside them has to be written with
    // SQL.
    if (!state.known()) {
      auto body = [key, text = c.state](storage::sqlite::Connection& connection) {
        return connection.execute("UPDATE live_mail_decisions SET state=?2 WHERE key=?1", key, text);
      };
      ASSERT_TRUE(on_db(std::move(body)));
    } else if (state != storage::db_mail::LiveDecisionState::processing) {
      ASSERT_TRUE(run(storage::db_mail::settle_live_mail_decision(core_->db, key, *state.value(), std::nullopt)));
    }
    // Called directly and not through decide(), because the row must be put in place between
    // storing the mail and deciding on it.
    auto decided =
        run(decide_new_mail(core_->settings, core_->db, s, folder_of(s), c.mail, key, hooks(ordinary_analysis())));
    ASSERT_TRUE(decided) << decided.error().message();
    EXPECT_EQ(*decided, c.expected);
    // Answering from a recorded state leaves the row as it was.
    EXPECT_EQ(decision(key), c.state);
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(DecideNewMailTest, AClassificationPastItsLimitIsUncertainAndLoggedAsATimeOut) {
  const Source s = source("m1");
  // The answer would come after 30 seconds against a limit of 50 ms, so the limit is what ends the
  // wait.
  DecisionHooks h = hooks(ordinary_analysis(), std::chrono::seconds(30));
  h.limit = std::chrono::milliseconds(50);
  // Drops lines logged earlier, so that the count below covers this decision alone.
  test::CapturedLog::get().take();
  auto decided = decide(s, mail(1, "Carol <c@example.com>", "周会", "周会改到周四。"), std::move(h));
  ASSERT_TRUE(decided) << decided.error().message();
  // Uncertain, yet without speech: this mail carries no code to warn about.
  EXPECT_EQ(*decided, (MailDecision{true, std::nullopt}));
  EXPECT_EQ(decision(last_key_), "uncertain");
  EXPECT_EQ(calls_, 1);
  const auto lines = test::CapturedLog::get().take();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.ends_with(" LIVE_MAIL_CLASSIFICATION_FAILED category=timeout content=false");
                          }),
            1)
      << ::testing::PrintToString(lines);
}

// The b marks the edge. For 12000 bytes it is the last byte and is kept; for 12001 it sits at
// index 12000 and is cut off. The size also serves as the uid, so the two rounds store two
// different mails.
TEST_F(DecideNewMailTest, TheClassifierSeesAtMost12000BytesOfTheBody) {
  const Source s = source("m1");
  for (std::size_t size : {12000u, 12001u}) {
    SCOPED_TRACE(size);
    const std::string body = std::string(size - 1, 'a') + "b";
    auto decided = decide(s, mail(static_cast<std::uint32_t>(size), "Carol <c@example.com>", "周会", body),
                          hooks(ordinary_analysis()));
    ASSERT_TRUE(decided) << decided.error().message();
    EXPECT_EQ(seen_body_, body.substr(0, 12000));
    EXPECT_EQ(decision(last_key_), "ordinary");
  }
}

TEST_F(DecideNewMailTest, AHostChangedDuringTheClassificationDiscardsTheMail) {
  const Source s = source("m1");
  // Runs inside the hook, before the classifier answers. It changes the saved source alone; the
  // copy passed to the decision keeps the old host. The discard therefore shows that the stored
  // source is read again after the classification, as an ordinary answer would otherwise let the
  // mail in.
  auto change_host = [this, s]() -> boost::asio::awaitable<void> {
    Source moved = s;
    moved.config.set("host", domain::json::Value("imap.other.example.com"));
    co_await storage::db_sources::save_source(core_->db, moved);
  };
  auto decided = decide(s, mail(1, "Carol <c@example.com>", "周会", "周会改到周四。"),
                        hooks(ordinary_analysis(), std::chrono::milliseconds(0), change_host));
  ASSERT_TRUE(decided) << decided.error().message();
  EXPECT_EQ(*decided, MailDecision{});
  EXPECT_EQ(decision(last_key_), "discarded");
  EXPECT_EQ(calls_, 1);
}

}  // namespace
}  // namespace vurn::app::live_mail

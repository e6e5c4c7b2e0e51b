// Reading a mail again for a spoken job, on a real database file whose job,
// event, source and ledger row are written through the stores, against the
// test environment's Dovecot and a scripted server for a slow answer and a
// history lock during the read.

#include "app/mail/original_mail.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/actions/mail_recovery_actions.h"
#include "app/actions/sms_actions.h"
#include "app/core/app_core.h"
#include "app/core/core_harness.h"
#include "app/history/history_guard.h"
#include "domain/json/record.h"
#include "domain/model/mail_account.h"
#include "domain/model/source.h"
#include "integrations/mail/history/history.h"
#include "integrations/mail/imap_fixture.h"
#include "integrations/mail/mail_source.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/mail/summary_inputs.h"
#include "storage/stores/sources/save_source.h"
#include "support/captured_log.h"
#include "support/test_clock.h"
#include "support/scripted_imap_server.h"

namespace vurn::app::mail {
namespace {

using namespace std::chrono_literals;
using domain::model::MailConfig;
using domain::model::MailMessage;
using test::ImapFixture;
using test::ScriptedImapPeer;
using test::ScriptedImapServer;

constexpr const char* kFolder = "Original";

// A mail source, its event and job, and the ledger row of the mail.
struct StoredMail {
  std::string job_id;
  std::string event_id;
};

class OriginalMailTest : public core::testing::CoreHarness {
 public:
  static void SetUpTestSuite() {
    ImapFixture::SetUpTestSuite();
    ImapFixture::create_folder("alice", kFolder);
    ImapFixture::save("alice", kFolder, ImapFixture::fixture("utf8-plain.eml"));
  }
  static void TearDownTestSuite() { ImapFixture::TearDownTestSuite(); }

  void SetUp() override {
    CoreHarness::SetUp();
    ASSERT_FALSE(ImapFixture::var("IMAP_PORT").empty()) << "the imap part did not start";
    auto opened = open_with(ImapFixture::password_launch());
    ASSERT_TRUE(opened) << opened.error().message();
  }

  // The password is the process environment's VURN_IMAP_PASSWORD, named as
  // a reference (a managed one would get a variable of the source's own).
  static MailConfig config_of(const std::string& id, const std::string& user, const std::string& mailbox) {
    auto c = ImapFixture::config(user, mailbox);
    c.id = id;
    c.credential_mode = "reference";
    return c;
  }
  static MailConfig alice_config(const std::string& id) {
    return config_of(id, "alice", std::string("INBOX, ") + kFolder);
  }
  static std::uint32_t folder_status(const std::string& field) {
    return ImapFixture::status("alice", kFolder, field);
  }

  domain::model::Source save(const std::string& id, const std::string& kind, domain::json::Value config) {
    domain::model::Source source;
    source.id = id;
    source.name = id;
    source.kind = kind;
    source.enabled = true;
    source.config = std::move(config);
    auto saved = run(storage::db_sources::save_source(core_->db, source));
    EXPECT_TRUE(saved) << saved.error().message();
    return saved.value_or(source);
  }

  // One event of the source, with `mail_identity`, and its job.
  StoredMail ingest(const domain::model::Source& source, const std::string& event_id,
                    std::optional<std::string> mail_identity) {
    domain::model::Incoming item;
    item.text = "mail " + event_id;
    item.title = "mail";
    item.event_id = event_id;
    item.mail_identity = std::move(mail_identity);
    auto outcome = run(storage::db_jobs::ingest_event(core_->db, source, std::move(item), "event", std::nullopt, 0,
                                                      std::nullopt));
    EXPECT_TRUE(outcome) << outcome.error().message();
    if (!outcome || outcome->job.event_ids.empty()) return {};
    return {outcome->job.id, outcome->job.event_ids.front()};
  }

  void add_ledger_row(const std::string& key, const std::string& account, const std::string& mailbox,
                      std::uint32_t uid_validity, std::uint32_t uid) {
    auto body = [=](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES(?1,?2,?3,?4,?5)", key,
                       account, mailbox, static_cast<std::int64_t>(uid_validity), static_cast<std::int64_t>(uid));
    };
    auto done = on_db(std::move(body));
    ASSERT_TRUE(done) << done.error().message();
  }

  // A mail source `id` over `config`, and the mail `uid` of `folder` stored
  // for it.
  StoredMail put_mail(const MailConfig& config, const std::string& folder, std::uint32_t uid_validity,
                      std::uint32_t uid) {
    auto source = save(config.id, "mail", domain::json::to_value(config));
    const std::string account = integrations::mail::mail_account_digest(config);
    const std::string key = domain::model::mail_ledger_key(account, folder, uid_validity, uid);
    add_ledger_row(key, account, folder, uid_validity, uid);
    return ingest(source, "event-" + config.id, key);
  }
  // The mail saved in the folder, or, for reads that never connect, any UID.
  StoredMail put_alice_mail(const std::string& id, std::optional<std::uint32_t> uid = std::nullopt) {
    return put_mail(alice_config(id), kFolder, folder_status("uidvalidity"),
                    uid.value_or(folder_status("uidnext") - 1));
  }

  void change_source(const std::string& id, const std::string& path, const std::string& json_value) {
    auto body = [=](storage::sqlite::Connection& c) {
      return c.execute("UPDATE sources SET data=json_set(data,?2,json(?3)) WHERE id=?1", id, path, json_value);
    };
    auto done = on_db(std::move(body));
    ASSERT_TRUE(done) << done.error().message();
  }

  std::uint32_t next_uid_ = 0;

  static boost::asio::awaitable<void> lock_history(core::AppCore& core) {
    auto state = co_await core.delivery.lock();
    if (state) (*state)->history_lock = core::HistoryLock::from_stored_hash("$argon2id$test");
  }
  void lock_history_now() { run(lock_history(*core_)); }

  Result<MailMessage> read(const StoredMail& mail) {
    return run(read_original_mail(mail_services(*core_), nullptr, mail.job_id, mail.event_id));
  }
  std::future<Result<MailMessage>> start_read(const StoredMail& mail) {
    return boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                                 read_original_mail(mail_services(*core_), nullptr, mail.job_id, mail.event_id),
                                 boost::asio::use_future);
  }

  static std::vector<std::string> log_lines_with(std::string_view event) {
    std::vector<std::string> out;
    for (auto& line : test::CapturedLog::get().take()) {
      if (line.find(event) != std::string::npos) out.push_back(std::move(line));
    }
    return out;
  }
};

TEST_F(OriginalMailTest, ReadsTheStoredMailFromItsFolder) {
  const auto mail = put_alice_mail("mail-read");
  test::CapturedLog::get().take();
  auto message = read(mail);
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(message->subject, "Plain UTF-8");
  EXPECT_EQ(message->uid, folder_status("uidnext") - 1);
  EXPECT_NE(message->body.find("东京见"), std::string::npos);

  auto completed = log_lines_with("MAIL_ORIGINAL_COMPLETED");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_TRUE(completed[0].starts_with("vurn_desktop_lib::integrations::mail::history MAIL_ORIGINAL_COMPLETED elapsed_ms="))
      << completed[0];
  // The permit is back.
  EXPECT_EQ(core_->permits.mail_server->available(), 1u);
}

TEST_F(OriginalMailTest, EachCheckFailsWithItsTextBeforeAnyConnection) {
  struct Case {
    std::string name;
    std::function<StoredMail(OriginalMailTest&, const std::string& id)> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"history locked",
       [](OriginalMailTest& t, const std::string& id) {
         auto mail = t.put_alice_mail(id, 1000 + t.next_uid_++);
         t.lock_history_now();
         return mail;
       },
       history::kUnlockHistoryFirstText},
      {"event not among the job's evidence",
       [](OriginalMailTest& t, const std::string& id) {
         auto mail = t.put_alice_mail(id, 1000 + t.next_uid_++);
         mail.event_id = "event-elsewhere";
         return mail;
       },
       kEventNotInJobText},
      {"a notification event",
       [](OriginalMailTest& t, const std::string& id) {
         auto source = t.save(id, "notification", domain::json::Value(domain::json::Object{}));
         return t.ingest(source, "event-" + id, std::nullopt);
       },
       kEventNotMailText},
      {"a mail collected without its identity",
       [](OriginalMailTest& t, const std::string& id) {
         auto source = t.save(id, "mail", domain::json::to_value(alice_config(id)));
         return t.ingest(source, "event-" + id, std::nullopt);
       },
       kMailLocationMissingText},
      {"source no longer of kind mail",
       [](OriginalMailTest& t, const std::string& id) {
         auto mail = t.put_alice_mail(id, 1000 + t.next_uid_++);
         t.change_source(id, "$.kind", "\"local\"");
         return mail;
       },
       kMailSourceChangedText},
      {"configuration unreadable",
       [](OriginalMailTest& t, const std::string& id) {
         auto mail = t.put_alice_mail(id, 1000 + t.next_uid_++);
         t.change_source(id, "$.config.port", "\"imap\"");
         return mail;
       },
       kMailConfigInvalidText},
      {"username changed",
       [](OriginalMailTest& t, const std::string& id) {
         auto mail = t.put_alice_mail(id, 1000 + t.next_uid_++);
         t.change_source(id, "$.config.username", "\"bob\"");
         return mail;
       },
       integrations::mail::kMailScopeChangedText},
      {"folder removed from the list",
       [](OriginalMailTest& t, const std::string& id) {
         auto mail = t.put_alice_mail(id, 1000 + t.next_uid_++);
         t.change_source(id, "$.config.mailbox", "\"INBOX\"");
         return mail;
       },
       integrations::mail::kMailScopeChangedText},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mail = c.prepare(*this, "mail-check-" + std::to_string(++n));
    ImapFixture::clear_rawlog("alice");
    auto message = read(mail);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().message(), c.error);
    EXPECT_TRUE(ImapFixture::rawlog_commands("alice").empty());
    EXPECT_EQ(core_->permits.mail_server->available(), 1u);
    // Unlocked again for the next case.
    auto unlock = [](core::AppCore& core) -> boost::asio::awaitable<void> {
      auto state = co_await core.delivery.lock();
      if (state) (*state)->history_lock = core::HistoryLock{};
    };
    run(unlock(*core_));
  }
}

// A server whose every answer comes 19 s after the command, just within the
// client's 20 s socket time-out; later connections refuse the login at once.
// Waits end early when the test is over.
class SlowServer {
 public:
  SlowServer()
      : server_([this](ScriptedImapPeer& peer) {
          if (++connections_ > 1) {
            peer.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
            if (auto login = peer.read_line()) peer.send(ScriptedImapPeer::tag_of(*login) + " NO [AUTHENTICATIONFAILED] no\r\n");
            peer.wait_closed();
            return;
          }
          if (!pause()) return;
          answer(peer, "* OK [CAPABILITY IMAP4rev1] slow ready\r\n");
          while (auto line = peer.read_line()) {
            const std::string tag = ScriptedImapPeer::tag_of(*line);
            if (!pause()) return;
            if (line->find("EXAMINE") != std::string::npos) {
              answer(peer, "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n" + tag + " OK [READ-ONLY] done\r\n");
            } else {
              answer(peer, tag + " OK done\r\n");
            }
          }
        }) {}
  ~SlowServer() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    wake_.notify_all();
  }
  std::uint16_t port() const { return server_.port(); }
  int connections() const { return connections_.load(); }
  int answers() const { return answers_.load(); }

 private:
  bool pause() {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, 19s, [this] { return over_; });
  }
  void answer(ScriptedImapPeer& peer, const std::string& bytes) {
    peer.send(bytes);
    ++answers_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool over_ = false;
  std::atomic<int> connections_{0};
  std::atomic<int> answers_{0};
  ScriptedImapServer server_;  // last: its threads stop before the members above go
};

// The same core on a clock the test moves.
class TimedOriginalMailTest : public OriginalMailTest {
 public:
  void SetUp() override {
    clock_ = test_clock_;
    OriginalMailTest::SetUp();
  }

 protected:
  std::shared_ptr<vurn::testing::TestClock> test_clock_ = std::make_shared<vurn::testing::TestClock>();
};

TEST_F(TimedOriginalMailTest, SlowServerTimesOutAndOneReadRunsAtATime) {
  SlowServer server;
  auto config = config_of("mail-slow", "user", "INBOX");
  config.port = server.port();
  const auto mail = put_mail(config, "INBOX", 7, 3);
  test::CapturedLog::get().take();

  auto first = start_read(mail);
  while (server.connections() == 0 && first.wait_for(10ms) != std::future_status::ready) {
  }
  ASSERT_EQ(server.connections(), 1);
  // A second read while the first runs is refused at once.
  auto second = read(mail);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), kOriginalReadBusyText);

  // The read's minute passes on the clock.
  const auto moved = test_clock_->advance_until(
      [&] { return first.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 500ms, 120s);
  EXPECT_GE(moved, kOriginalReadLimit);
  auto timed_out = first.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), kOriginalReadTimeoutText);
  const int answered = server.answers();
  auto failed = log_lines_with("MAIL_ORIGINAL_FAILED");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("MAIL_ORIGINAL_FAILED category=timeout elapsed_ms="), std::string::npos) << failed[0];

  // The read's socket was shut down: its task ends (and the permit returns)
  // before the server answers the command it was waiting on.
  for (int i = 0; i < 1500 && core_->permits.mail_server->available() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(core_->permits.mail_server->available(), 1u);
  EXPECT_EQ(server.answers(), answered);

  // A new read is accepted: it reaches the server, which refuses the login.
  auto again = read(mail);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message(), kOriginalReadBusyText);
  EXPECT_EQ(server.connections(), 2);
}

// A quick server with one plain-text mail; on the first UID FETCH it calls
// `on_fetch` before answering.
ScriptedImapServer::Script quick_folder(std::function<void()> on_fetch) {
  return [on_fetch](ScriptedImapPeer& peer) {
    peer.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    bool fetched = false;
    while (auto line = peer.read_line()) {
      const std::string tag = ScriptedImapPeer::tag_of(*line);
      auto literal = [](const std::string& text) { return "{" + std::to_string(text.size()) + "}\r\n" + text; };
      if (line->find("EXAMINE") != std::string::npos) {
        peer.send("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n" + tag + " OK [READ-ONLY] done\r\n");
      } else if (line->find("BODYSTRUCTURE") != std::string::npos) {
        if (!fetched) on_fetch();
        fetched = true;
        const std::string header = "Subject: Hello\r\nFrom: a@example.com\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\n\r\n";
        peer.send(R"(* 1 FETCH (UID 3 BODYSTRUCTURE ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1) BODY[HEADER]<0> )" +
                  literal(header) + ")\r\n" + tag + " OK done\r\n");
      } else if (line->find("UID FETCH") != std::string::npos) {
        peer.send("* 1 FETCH (UID 3 BODY[1.MIME]<0> " + literal("Content-Type: text/plain\r\n\r\n") +
                  " BODY[1]<0> " + literal("plain") + ")\r\n" + tag + " OK done\r\n");
      } else if (line->find("LOGOUT") != std::string::npos) {
        peer.send("* BYE bye\r\n" + tag + " OK done\r\n");
        return;
      } else {
        peer.send(tag + " OK done\r\n");
      }
    }
  };
}

TEST_F(OriginalMailTest, HistoryLockedDuringTheReadDiscardsTheMail) {
  struct Case {
    std::string name;
    bool lock_during_read;
  };
  for (const Case& c : {Case{"unlocked throughout", false}, Case{"locked during the read", true}}) {
    SCOPED_TRACE(c.name);
    ScriptedImapServer server(quick_folder([&] {
      if (c.lock_during_read) {
        boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()), lock_history(*core_),
                              boost::asio::use_future)
            .get();
      }
    }));
    auto config = config_of(c.lock_during_read ? "mail-locked" : "mail-unlocked", "user", "INBOX");
    config.port = server.port();
    const auto mail = put_mail(config, "INBOX", 7, 3);
    test::CapturedLog::get().take();

    auto message = read(mail);
    // The read itself succeeded either way.
    EXPECT_EQ(log_lines_with("MAIL_ORIGINAL_COMPLETED").size(), 1u);
    if (c.lock_during_read) {
      ASSERT_FALSE(message);
      EXPECT_EQ(message.error().message(), history::kUnlockHistoryFirstText);
    } else {
      ASSERT_TRUE(message) << message.error().message();
      EXPECT_EQ(message->subject, "Hello");
      EXPECT_EQ(message->body, "plain");
    }
  }
}

TEST_F(OriginalMailTest, RecoverSummaryQueuesTheJobAgainOrRecordsTheFailedRead) {
  auto state = [this](const StoredMail& mail) {
    auto body = [id = mail.job_id](storage::sqlite::Connection& c) -> Result<std::string> {
      auto job = storage::db_jobs::load_job(c, id);
      if (!job) return std::unexpected(job.error());
      auto inputs = c.query_row<std::int64_t>("SELECT count(*) FROM mail_summary_inputs WHERE job_id=?1", id);
      if (!inputs) return std::unexpected(inputs.error());
      const auto& r = job->summary_retry;
      return job->status.text() + "|" + job->wait_reason.value_or("") + "|" + job->error.value_or("") + "|" +
             r.failure_kind.value_or("").text() + "|" + r.mail_reload_error.value_or("") + "|" +
             (r.mail_reload_id ? "marked" : "") + "|" + std::to_string(*inputs);
    };
    auto read = on_db(std::move(body));
    EXPECT_TRUE(read) << read.error().message();
    return read.value_or("");
  };
  auto recover = [this](const StoredMail& mail) {
    return run(actions::recover_mail_summary(mail_services(*core_), nullptr, mail.job_id, mail.event_id));
  };

  const auto mail = put_alice_mail("mail-recover");
  // As in config.toml, the stored configuration does not name its source.
  change_source("mail-recover", "$.config.id", "\"\"");
  auto message = recover(mail);
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(message->subject, "Plain UTF-8");
  EXPECT_EQ(state(mail), "pending_summary|summary_queued_after_reload|||||1");
  // A second re-read replaces the stored copy.
  ASSERT_TRUE(recover(mail));
  EXPECT_EQ(state(mail), "pending_summary|summary_queued_after_reload|||||1");

  const auto gone = put_alice_mail("mail-recover-gone", folder_status("uidnext") + 50);
  auto failed = recover(gone);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), integrations::mail::history::kMailRemovedText);
  EXPECT_EQ(state(gone), std::string("failed|summary_needs_attention|原文重读失败，未发起新的 AI 请求|mail_read|") +
                             integrations::mail::history::kMailRemovedText + "||0");
  // Refusals of the begin step change nothing.
  StoredMail elsewhere = gone;
  elsewhere.event_id = mail.event_id;
  const std::string before = state(gone);
  auto refused = recover(elsewhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), storage::db_mail::kReloadEventNotInJobText);
  EXPECT_EQ(state(gone), before);
}

TEST_F(OriginalMailTest, RecoverSummaryWithTheHistoryLockedDuringTheReadAnswersTheLockText) {
  ScriptedImapServer server(quick_folder([&] {
    boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()), lock_history(*core_), boost::asio::use_future)
        .get();
  }));
  auto config = config_of("mail-recover-locked", "user", "INBOX");
  config.port = server.port();
  const auto mail = put_mail(config, "INBOX", 7, 3);
  auto message = run(actions::recover_mail_summary(mail_services(*core_), nullptr, mail.job_id, mail.event_id));
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error().message(), history::kUnlockHistoryFirstText);
  // The read withholds a mail read under a locked history, so nothing is
  // stored and the job records the failed re-read.
  auto body = [id = mail.job_id](storage::sqlite::Connection& c) -> Result<std::string> {
    auto job = storage::db_jobs::load_job(c, id);
    if (!job) return std::unexpected(job.error());
    auto inputs = c.query_row<std::int64_t>("SELECT count(*) FROM mail_summary_inputs WHERE job_id=?1", id);
    if (!inputs) return std::unexpected(inputs.error());
    return job->status.text() + "|" + job->summary_retry.mail_reload_error.value_or("") + "|" + std::to_string(*inputs);
  };
  auto stored = on_db(std::move(body));
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, std::string("failed|") + history::kUnlockHistoryFirstText + "|0");
}

// The control action answers the mail as a MailMessage object, and refuses
// a read while another one runs.
TEST_F(OriginalMailTest, TheActionAnswersTheMailAndRefusesASecondRead) {
  router::ActionTable table;
  actions::add_sms_actions(table);
  control::RequestContext context;
  context.connection_id = "c1";
  context.alive = std::make_shared<std::atomic<bool>>(true);
  const router::ActionCall call{core_.get(), &core_->db, &context};
  auto params = [](const StoredMail& mail) {
    return domain::json::Value(domain::json::Object{{"job_id", domain::json::Value(mail.job_id)},
                                                    {"event_id", domain::json::Value(mail.event_id)}});
  };

  const auto mail = put_alice_mail("mail-action");
  auto answer = run(table.dispatch(call, "get_mail_original", params(mail)));
  ASSERT_TRUE(answer) << answer.error().message();
  auto message = domain::json::from_value<MailMessage>(*answer);
  ASSERT_TRUE(message) << domain::json::to_text(*answer);
  EXPECT_EQ(message->subject, "Plain UTF-8");
  EXPECT_EQ(message->uid, folder_status("uidnext") - 1);

  std::optional<router::ActionResult> during;
  StoredMail slow;
  ScriptedImapServer server(quick_folder([&] {
    during = boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                                   table.dispatch(call, "get_mail_original", params(slow)), boost::asio::use_future)
                 .get();
  }));
  auto config = config_of("mail-action-busy", "user", "INBOX");
  config.port = server.port();
  slow = put_mail(config, "INBOX", 7, 3);
  auto first = run(table.dispatch(call, "get_mail_original", params(slow)));
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(during);
  ASSERT_FALSE(*during);
  EXPECT_EQ(during->error().message(), kOriginalReadBusyText);
}

}  // namespace
}  // namespace vurn::app::mail

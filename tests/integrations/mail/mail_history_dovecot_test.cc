// History search, header and mail reads, and the mail tasks, against a real
// Dovecot. Mails with past internal dates go in with IMAP APPEND and its
// date argument; removals and a new UIDVALIDITY with doveadm.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "integrations/mail/history/date_range.h"
#include "integrations/mail/imap_fixture.h"
#include "integrations/mail/mail_tasks.h"
#include "runtime/runtime.h"
#include "support/captured_log.h"

namespace vurn::integrations::mail {
namespace {

using domain::model::MailMessage;

// Runs the mail functions one after another against live folders of alice. The first test stores
// one search result (`uid_validity` plus UIDs) and feeds it to the header, mail and reread calls
// while the folder changes underneath, so its steps depend on their order. The second test checks
// a connection attempt by its error text, its log lines and the IMAP commands the server recorded,
// then interrupts a wait from the test thread.
class MailHistoryDovecotTest : public test::ImapFixture {
 protected:
  static domain::model::MailConfig alice(const std::string& mailbox) { return config("alice", mailbox); }

  // APPENDs a small mail to `folder` of alice with the internal date `date`
  // (such as "10-Jan-2025"); false when the server refused it.
  static bool append(const std::string& folder, const std::string& date, const std::string& subject) {
    // The quoted 'EOF' keeps the shell from expanding anything in the Python text, so the values
    // travel as arguments and the login data comes from the environment. The arguments stand in
    // single quotes, so a folder, date or subject must not contain one itself. The same `date` is
    // used for the Date header and, at noon UTC, for the internal date.
    std::string out = testing::TestEnvironment::output_of(
        "python3 - '" + folder + "' '" + date + "' '" + subject + "' <<'EOF'\n"
        "import imaplib, os, ssl, sys\n"
        "folder, date, subject = sys.argv[1:4]\n"
        "context = ssl.create_default_context(cafile=os.environ['IMAP_CA_FILE'])\n"
        "imap = imaplib.IMAP4_SSL('localhost', int(os.environ['IMAP_PORT']), ssl_context=context)\n"
        "imap.login(os.environ['IMAP_USER'], os.environ['IMAP_PASSWORD'])\n"
        "mail = ('From: Sender <sender@example.com>\\r\\nSubject: %s\\r\\nDate: %s\\r\\n\\r\\nbody of %s\\r\\n'\n"
        "        % (subject, date, subject)).encode()\n"
        "status, _ = imap.append(folder, None, '\"%s 12:00:00 +0000\"' % date, mail)\n"
        "imap.logout()\n"
        "print(status)\n"
        "EOF");
    // The script prints the status only after APPEND has answered; an exception before that prints
    // no status, and the result is false.
    return out.find("OK") != std::string::npos;
  }

  static std::vector<std::string> subjects(const std::vector<MailMessage>& mails) {
    std::vector<std::string> out;
    for (const auto& m : mails) out.push_back(m.subject);
    return out;
  }

  // gtest builds a new fixture object for each test, so the tests do not share a runtime.
  std::unique_ptr<runtime::Runtime> runtime_ = std::move(*runtime::Runtime::start(2));
};

TEST_F(MailHistoryDovecotTest, RangeHeadersMailsRemovalAndNewVersion) {
  create_folder("alice", "History");
  // Appended in date order, so ascending UIDs are also first, second, third, later; the subject
  // lists expected below rely on this.
  for (auto [date, subject] : {std::pair{"10-Jan-2025", "first"}, {"11-Jan-2025", "second"},
                               {"12-Jan-2025", "third"}, {"13-Jan-2025", "later"}}) {
    ASSERT_TRUE(append("History", date, subject)) << date;
  }
  const auto c = alice("History");

  auto dates = history::parse_history_date_range("2025-01-10", "2025-01-12");
  ASSERT_TRUE(dates);
  // The last day is included in the input but `before` is exclusive, so 2025-01-12 becomes
  // 13-Jan-2025.
  EXPECT_EQ(*dates, (history::ImapDateRange{"10-Jan-2025", "13-Jan-2025"}));

  auto range = runtime_->block_on(search_history_range(c, password_environment(), dates->since, dates->before));
  ASSERT_TRUE(range) << range.error().message();
  EXPECT_EQ(range->uid_validity, status("alice", "History", "uidvalidity"));
  // Four mails are in the folder; "later" lies exactly on the exclusive end, 13-Jan-2025, and must
  // not be found.
  ASSERT_EQ(range->uids.size(), 3u);
  EXPECT_TRUE(std::ranges::is_sorted(range->uids));

  auto headers = runtime_->block_on(read_history_headers(c, password_environment(), range->uid_validity, range->uids));
  ASSERT_TRUE(headers) << headers.error().message();
  EXPECT_EQ(subjects(*headers), (std::vector<std::string>{"first", "second", "third"}));
  for (const auto& h : *headers) {
    EXPECT_EQ(h.from, "Sender <sender@example.com>");
    EXPECT_FALSE(h.date.empty());
    // A header read fills the same MailMessage type but leaves the body empty.
    EXPECT_EQ(h.body, "");
  }

  auto mails = runtime_->block_on(read_history_mails(c, password_environment(), range->uid_validity, range->uids));
  ASSERT_TRUE(mails) << mails.error().message();
  EXPECT_EQ(subjects(*mails), (std::vector<std::string>{"first", "second", "third"}));
  // The body starts after the blank line that ends the headers and keeps its closing CRLF.
  EXPECT_EQ(mails->front().body, "body of first\r\n");

  // The second mail removed; asked in reverse order.
  const std::uint32_t removed = range->uids[1];
  doveadm("expunge -u alice mailbox History uid " + std::to_string(removed));
  // Still holds the removed UID. The read must skip it without an error and answer in the order
  // asked: third, second, first gives third, first.
  std::vector<std::uint32_t> reversed(range->uids.rbegin(), range->uids.rend());
  mails = runtime_->block_on(read_history_mails(c, password_environment(), range->uid_validity, reversed));
  ASSERT_TRUE(mails) << mails.error().message();
  EXPECT_EQ(subjects(*mails), (std::vector<std::string>{"third", "first"}));

  // Each call gets its own registry, generation and registration, since the registration is moved
  // into the reread. The check inside is an EXPECT because ASSERT returns without a value, which a
  // lambda returning a result cannot do.
  auto reread = [&](std::uint32_t uid) {
    mail_protocol::RefreshGeneration generation;
    auto registration = mail_protocol::RefreshRegistration::create(
        "original-read", std::make_shared<mail_protocol::RefreshRegistry>(), generation, 0);
    EXPECT_TRUE(registration);
    return mail_task_reread(c, password_environment(), std::move(*registration), range->uid_validity, uid, nullptr);
  };
  // Asked for one mail only, a removed UID is an error, unlike in the list read above.
  auto gone = reread(removed);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), history::kMailRemovedText);
  auto kept = reread(range->uids[0]);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->subject, "first");

  // From here on the stored `uid_validity` is 1000 behind the folder's, so every read that passes
  // it must be refused. This has to stay the last step.
  doveadm("mailbox update -u alice --uid-validity " + std::to_string(range->uid_validity + 1000) + " History");
  headers = runtime_->block_on(read_history_headers(c, password_environment(), range->uid_validity, range->uids));
  ASSERT_FALSE(headers);
  EXPECT_EQ(headers.error().message(), history::kRangeVersionChangedText);
  mails = runtime_->block_on(read_history_mails(c, password_environment(), range->uid_validity, range->uids));
  ASSERT_FALSE(mails);
  // The mail read and the reread report a changed version with one text, the header read with
  // another.
  EXPECT_EQ(mails.error().message(), history::kReadVersionChangedText);
  // This UID could be reread a moment ago, so only the new version can explain the refusal.
  auto stale = reread(range->uids[0]);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), history::kReadVersionChangedText);
}

TEST_F(MailHistoryDovecotTest, ConnectionTestAndWait) {
  // A wrong password: the login text, no LOGOUT, the source named by its tag only.
  clear_rawlog("alice");
  // Drops earlier log lines, so that `log.front()` below belongs to this connection test.
  test::CapturedLog::get().take();
  auto tested = runtime_->block_on(test_mail_connection(alice("INBOX"), "wrong-password"));
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().message(), "IMAP 认证：服务器拒绝认证，请检查账号、专用授权码及 IMAP 是否已启用");
  for (const auto& line : rawlog_commands("alice")) EXPECT_EQ(line.find("LOGOUT"), std::string::npos) << line;
  auto log = test::CapturedLog::get().take();
  ASSERT_FALSE(log.empty());
  // regex_match has to cover the whole line, so anything added before or after the tag and stage
  // fails the test.
  EXPECT_TRUE(std::regex_match(log.front(), std::regex("vurn_desktop_lib::integrations::mail IMAP_OPERATION "
                                                       "source=[0-9a-f]{12} stage=connection_test")))
      << log.front();
  for (const auto& line : log) {
    EXPECT_EQ(line.find("localhost"), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong-password"), std::string::npos) << line;
  }

  // The session opens but the folder does not: the EXAMINE text, no LOGOUT.
  clear_rawlog("alice");
  auto missing = runtime_->block_on(test_mail_connection(alice("Missing"), var("IMAP_PASSWORD")));
  ASSERT_FALSE(missing);
  // Only the start of the text is compared; what follows it is left open.
  EXPECT_TRUE(missing.error().message().starts_with("IMAP 只读打开邮箱：")) << missing.error().message();
  auto sent = rawlog_commands("alice");
  // Shows that the login succeeded and the folder was really asked for, so the LOGOUT check below
  // does not pass on an empty list.
  EXPECT_TRUE(std::ranges::any_of(sent, [](const std::string& line) { return line.find("EXAMINE") != std::string::npos; }));
  for (const auto& line : sent) EXPECT_EQ(line.find("LOGOUT"), std::string::npos) << line;

  // Cleared again so that a LOGOUT found below can only come from the successful attempt.
  clear_rawlog("alice");
  auto passed = runtime_->block_on(test_mail_connection(alice("INBOX"), var("IMAP_PASSWORD")));
  ASSERT_TRUE(passed) << passed.error().message();
  sent = rawlog_commands("alice");
  EXPECT_TRUE(std::ranges::any_of(sent, [](const std::string& line) { return line.find("LOGOUT") != std::string::npos; }));

  // A wait interrupted by a refresh: mailbox_changed, no error.
  auto registry = std::make_shared<mail_protocol::RefreshRegistry>();
  mail_protocol::RefreshGeneration generation;
  // Spawned with a future instead of `block_on`, because the test thread must stay free to request
  // the refresh while the wait is running.
  auto waiting = boost::asio::co_spawn(
      boost::asio::make_strand(runtime_->executor()),
      wait_for_new_mail(alice("INBOX"), password_environment(), 30, registry, generation, generation.load()),
      boost::asio::use_future);
  // Polls for up to 5 s (500 times 10 ms) until the wait has registered itself, so that the
  // refresh meets a wait already in progress.
  for (int i = 0; i < 500 && registry->size() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(registry->size(), 1u);
  mail_protocol::request_refresh(*registry, generation);
  auto outcome = waiting.get();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(*outcome, IdleOutcome::mailbox_changed);  // the 30 s wait, ended on its own, answers timed_out
  // The finished wait must leave no registration behind.
  EXPECT_EQ(registry->size(), 0u);
}

}  // namespace
}  // namespace vurn::integrations::mail

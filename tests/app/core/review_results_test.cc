// The results a review run still owes: a finalisation killed with SIGKILL
// leaves nothing behind, and the start-up completion delivers it once.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "app/core/startup_sweeps.h"
#include "domain/json/record.h"
#include "domain/model/analysis.h"
#include "domain/model/mail_account.h"
#include "domain/model/mail_message.h"
#include "domain/model/source.h"
#include "storage/database/database.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/mail_review/finish.h"
#include "storage/stores/mail_review/runs.h"
#include "support/service_db_fixture.h"

namespace vurn::app::core {
namespace {

namespace review = storage::db_mail_review;
using domain::model::ReviewRun;

// The batch transaction of the database thread, as the child holds it open.
class OpenBatch : public storage::sqlite::SharedTransaction {
 public:
  explicit OpenBatch(storage::sqlite::Connection& c) : c_(c) {}
  Result<void> end() override { return c_.execute_batch("COMMIT"); }

 private:
  storage::sqlite::Connection& c_;
};

class ReviewResultsTest : public storage::db_fixture::ServiceDbTest {
 protected:
  // A run of `members` mails done with an ordinary analysis and `pending`
  // more not yet analysed, owing its result.
  void plan(const std::string& id, const std::string& source, std::uint32_t members, std::uint32_t pending = 0) {
    ReviewRun r;
    r.id = id;
    r.source_id = source;
    r.source_name = "工作邮箱";
    r.account = "acct-" + id;
    r.mailbox = "INBOX";
    r.uid_validity = 7;
    r.from = "2025-01-10";
    r.through = "2025-01-12";
    r.state = "interrupted";
    std::vector<std::uint32_t> uids;
    for (std::uint32_t uid = 1; uid <= members + pending; ++uid) uids.push_back(uid);
    ASSERT_TRUE(run(review::create_mail_review(db(), r, uids, std::nullopt)));
    ASSERT_TRUE(run(review::mark_review_result_pending(db(), id)));
    domain::model::Analysis a;
    a.presentation = domain::model::MailPresentation{"", "标题", "Alice", ""};
    a.basis = "body";
    a.category = "action";
    a.summary = "请周五前回复";
    a.evidence = "周五前";
    for (std::uint32_t uid = 1; uid <= members; ++uid) {
      const domain::model::MailMessage m{uid, "主题", "Alice <a@example.com>", "Fri, 10 Jan 2025 09:00:00 +0800",
                                         "正文"};
      exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='" + domain::json::to_text(a) +
           "',message_json='" + domain::json::to_text(m) + "' WHERE key='" +
           domain::model::mail_ledger_key(r.account, "INBOX", 7, uid) + "'");
    }
  }
  void add_source(const std::string& id) {
    domain::model::Source s;
    s.id = id;
    s.sensitivity = "normal";
    exec("INSERT INTO sources(id,data) VALUES('" + id + "','" + domain::json::to_text(s) + "')");
  }
  std::int64_t count(const std::string& sql) { return query<std::int64_t>("SELECT COUNT(*) FROM " + sql); }
  std::string delivery_state() {
    return query<std::string>(
        "SELECT (SELECT group_concat(data) FROM mail_reviews)||'|'||(SELECT COUNT(*) FROM "
        "mail_review_result_pending)||'|'||(SELECT COUNT(*) FROM mail_review_delivery)||'|'||(SELECT COUNT(*) FROM "
        "mail_review_scope_delivery)||'|'||(SELECT COUNT(*) FROM jobs)");
  }
  void reopen() {
    auto opened = storage::Database::open(dir_.path());
    ASSERT_TRUE(opened) << opened.error().message();
    db_.emplace(std::move(*opened));
  }
};

// In a child process: the finalisation of run "r" runs to its end inside a
// batch transaction that is never committed; the child reports and waits.
[[noreturn]] void finalise_and_wait(const std::filesystem::path& file, const ReviewRun& run, int report) {
  auto c = storage::sqlite::Connection::open(file);
  char outcome = '0';
  if (c && c->execute_batch("BEGIN DEFERRED")) {
    OpenBatch batch(*c);
    c->set_shared_transaction(&batch);
    if (review::finish_mail_review_tx(*c, run, "normal", 1'700'000'000'000)) outcome = '1';
  }
  (void)!write(report, &outcome, 1);
  for (;;) pause();
}

// Holds both runtime workers in a handler of their own for as long as it
// lives: a process forked while a worker was inside the allocator would
// inherit its lock held, and the child would hang at its first allocation.
class WorkersParked {
 public:
  explicit WorkersParked(runtime::Runtime& runtime, std::ptrdiff_t workers)
      : state_(std::make_shared<State>(workers)) {
    for (std::ptrdiff_t i = 0; i < workers; ++i) {
      boost::asio::post(runtime.executor(), [state = state_] {
        state->arrived.count_down();
        state->released.wait();
      });
    }
    state_->arrived.wait();
  }
  ~WorkersParked() { state_->released.count_down(); }

 private:
  struct State {
    explicit State(std::ptrdiff_t workers) : arrived(workers) {}
    std::latch arrived;
    std::latch released{1};
  };
  std::shared_ptr<State> state_;
};

TEST_F(ReviewResultsTest, AKilledFinalisationIsCompletedOnceAtStartUp) {
  add_source("mail");
  plan("r", "mail", 2);
  plan("gone", "removed", 1);     // its source no longer exists
  plan("unready", "mail", 1, 1);  // a member still to analyse
  auto owed = run(review::get_mail_review(db(), "r"));
  ASSERT_TRUE(owed);
  const std::string before = delivery_state();
  ASSERT_TRUE(run(storage::Database::shutdown(std::move(*db_))));
  db_.reset();

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = -1;
  {
    WorkersParked parked(*runtime_, 2);
    child = fork();
    if (child == 0) finalise_and_wait(dir_.path() / storage::kDatabaseFileName, *owed, fds[1]);
  }
  ASSERT_GE(child, 0);
  close(fds[1]);
  char outcome = 0;
  ASSERT_EQ(read(fds[0], &outcome, 1), 1);
  close(fds[0]);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(outcome, '1') << "the finalisation failed in the child";

  reopen();
  EXPECT_EQ(delivery_state(), before);  // all or nothing: nothing

  ASSERT_TRUE(run(finish_pending_review_results(db())));
  ASSERT_TRUE(run(finish_pending_review_results(db())));  // nothing owed by "r" any more
  EXPECT_EQ(count("jobs"), 1);
  EXPECT_EQ(count("mail_review_delivery WHERE run_id='r'"), 1);
  auto done = run(review::get_mail_review(db(), "r"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, "completed");
  auto left = run(review::pending_review_results(db()));
  ASSERT_TRUE(left);
  std::sort(left->begin(), left->end());
  EXPECT_EQ(*left, (std::vector<std::string>{"gone", "unready"}));
}

}  // namespace
}  // namespace vurn::app::core

#include "storage/stores/messages/list.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/event_record.h"
#include "domain/text/case_mapping.h"
#include "platform/clock/wall_clock.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vurn::storage::db_messages {
namespace {

namespace json = domain::json;
namespace text = domain::text;
using domain::model::EventRecord;
using domain::model::Job;

Job job_at(std::string id, std::int64_t created_at, std::string title = "title") {
  Job job = vurn::testing::test_job(std::move(id));
  job.title = std::move(title);
  job.text = "spoken text";
  job.created_at = created_at;
  job.updated_at = created_at;
  return job;
}

class ListJobsTest : public db_fixture::ServiceDbTest {
 protected:
  void store(std::vector<Job> jobs) {
    auto saved = on_db([jobs = std::move(jobs)](sqlite::Connection& c) -> Result<void> {
      for (const Job& job : jobs) {
        if (auto ok = db_jobs::save_job(c, job); !ok) return ok;
      }
      return {};
    });
    ASSERT_TRUE(saved) << saved.error().message();
  }
  void add_event(const EventRecord& e) {
    auto done = on_db([e](sqlite::Connection& c) {
      return c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", e.id, e.source_id,
                       e.created_at, json::to_text(e));
    });
    ASSERT_TRUE(done) << done.error().message();
  }
  // A job announcing one mail whose ledger key is marked as a promotion.
  Job hidden_mail_job(const std::string& id, std::int64_t created_at, std::string body = {}) {
    EventRecord e;
    e.id = "ev-" + id;
    e.source_id = "src";
    e.source_kind = "mail";
    e.mail_identity = "key-" + id;
    e.priority = "normal";
    e.sensitivity = "normal";
    e.body = std::move(body);
    add_event(e);
    exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('key-" + id + "','a','INBOX',1," +
         std::to_string(created_at) + ");INSERT INTO mail_visibility VALUES('key-" + id + "','promotion')");
    Job job = job_at(id, created_at);
    job.event_ids = {e.id};
    return job;
  }
  Result<MessagePage> list(MessageQuery query) { return run(list_jobs(db(), std::move(query))); }
  MessagePage page(MessageQuery query) {
    auto listed = list(std::move(query));
    EXPECT_TRUE(listed) << listed.error().message();
    return listed.value_or(MessagePage{});
  }
  std::vector<std::string> ids(MessageQuery query) {
    std::vector<std::string> out;
    for (const json::Value& item : page(std::move(query)).items) out.push_back(item.find("id")->as_string());
    return out;
  }
  static MessageQuery searching(std::string text) {
    MessageQuery q;
    q.search = std::move(text);
    return q;
  }
  // Every id of the pages of `q`, following each page's next.
  std::vector<std::string> walk(MessageQuery q) {
    std::vector<std::string> out;
    for (int n = 0; n < 400; ++n) {
      MessagePage p = page(q);
      for (const json::Value& item : p.items) out.push_back(item.find("id")->as_string());
      if (!p.next) return out;
      q.before = p.next;
    }
    ADD_FAILURE() << "no last page";
    return out;
  }
};

TEST_F(ListJobsTest, BoundsAreCheckedBeforeTheDatabase) {
  store({job_at("a", 1)});
  struct Case {
    const char* name;
    MessageQuery query;
    bool ok;
  };
  auto with = [](auto set) {
    MessageQuery q;
    set(q);
    return q;
  };
  const Case cases[] = {
      {"limit 0", with([](MessageQuery& q) { q.limit = 0; }), false},
      {"limit 101", with([](MessageQuery& q) { q.limit = 101; }), false},
      {"limit 100", with([](MessageQuery& q) { q.limit = 100; }), true},
      {"257 spaces", with([](MessageQuery& q) { q.search = std::string(257, ' '); }), false},
      {"256 spaces", with([](MessageQuery& q) { q.search = std::string(256, ' '); }), true},
      {"256 CJK characters", with([](MessageQuery& q) {
         std::string s;
         for (int i = 0; i < 256; ++i) s += "字";
         q.search = s;
       }),
       true},
      {"view in other case", with([](MessageQuery& q) { q.view = "Pending"; }), false},
      {"unknown view", with([](MessageQuery& q) { q.view = "archive"; }), false},
      {"view history", with([](MessageQuery& q) { q.view = "history"; }), true},
  };
  for (const Case& c : cases) {
    auto listed = list(c.query);
    EXPECT_EQ(listed.has_value(), c.ok) << c.name;
    if (!c.ok && !listed) {
      EXPECT_EQ(listed.error().message(), kInvalidBoundsText) << c.name;
    }
  }
}

TEST_F(ListJobsTest, PagesWalkEveryJobOnceNewestFirst) {
  std::vector<Job> jobs;
  // Pairs share a created_at, so the id breaks the ties.
  for (int i = 0; i < 30; ++i) jobs.push_back(job_at("job-" + std::to_string(100 + i), 1000 + i / 2));
  store(jobs);

  MessagePage all = page({});
  ASSERT_EQ(all.items.size(), 30u);
  EXPECT_FALSE(all.next);

  std::vector<std::string> walked;
  MessageQuery q;
  q.limit = 10;
  for (int n = 0; n < 4; ++n) {
    MessagePage p = page(q);
    for (const json::Value& item : p.items) walked.push_back(item.find("id")->as_string());
    if (!p.next) break;
    ASSERT_EQ(p.items.size(), 10u);
    const json::Value& tenth = p.items.back();
    EXPECT_EQ(*p.next, (MessageCursor{static_cast<std::int64_t>(tenth.find("created_at")->as_unsigned()),
                                      tenth.find("id")->as_string()}));
    q.before = p.next;
  }
  std::vector<std::string> expected;
  for (int i = 29; i >= 0; --i) expected.push_back("job-" + std::to_string(100 + i));
  EXPECT_EQ(walked, expected);
}

TEST_F(ListJobsTest, AnItemHasSortedKeysAndDropsTheLargeMembers) {
  Job one = job_at("one", 5, std::string(310, 't'));
  one.text.clear();
  one.original_text = std::string(250, 'o');
  one.event_ids = {"e1", "e2", "e3"};
  one.mail_presentations = {{"e1", "Subject", "Sender", "long body"}};
  one.content.stage = "ready";
  one.content.completed_steps = 4;
  one.content.input_key = "input";
  Job two = job_at("two", 4);
  two.mail_presentations = {{"e1", "a", "b", "c"}, {"e2", "d", "e", "f"}};
  two.delivered_at = 77;
  store({one, two});

  MessagePage p = page({});
  ASSERT_EQ(p.items.size(), 2u);
  const json::Object& item = p.items[0].as_object();
  EXPECT_EQ(item.begin()->first, "archived");
  EXPECT_EQ(item.rbegin()->first, "wait_reason");
  for (const char* gone : {"original_text", "event_ids", "summary_event_ids", "speech", "playback_history",
                           "delivered_at"}) {
    EXPECT_FALSE(item.contains(gone)) << gone;
  }
  EXPECT_EQ(item.at("detail_loaded"), json::Value(false));
  EXPECT_TRUE(item.at("search_excerpt").is_null());
  EXPECT_EQ(item.at("member_count"), json::Value(std::uint64_t{3}));
  EXPECT_EQ(item.at("title").as_string().size(), 300u);
  EXPECT_EQ(item.at("preview").as_string(), std::string(240, 'o'));
  EXPECT_EQ(item.at("text"), item.at("preview"));
  EXPECT_EQ(json::to_text(item.at("mail_presentations")),
            R"([{"body":"","event_id":"e1","sender":"Sender","title":"Subject"}])");
  const json::Object& content = item.at("content").as_object();
  EXPECT_EQ(content.at("stage"), json::Value("ready"));
  EXPECT_EQ(content.at("completed_steps"), json::Value(std::uint64_t{4}));
  EXPECT_EQ(content.at("input_key"), json::Value(""));

  const json::Object& other = p.items[1].as_object();
  EXPECT_TRUE(other.at("mail_presentations").as_array().empty());
  EXPECT_EQ(other.at("delivered_at"), json::Value(77));
}

TEST_F(ListJobsTest, SearchTakesThePatternOrThePhraseAndGivesAnExcerpt) {
  Job quote = job_at("quote", 6, "he said \"hi there\" loudly");
  Job percent = job_at("percent", 5, "50%_off sale");
  Job near = job_at("near", 4, "100% off");  // "%" and "_" must not act as wildcards
  Job long_title = job_at("long", 3, std::string(40, 'x') + " needle " + std::string(300, 'y'));
  Job original_only = job_at("original", 2, "nothing");
  original_only.original_text = "needle hidden in the original";
  store({quote, percent, near, long_title, original_only});

  EXPECT_EQ(ids(searching("%_")), std::vector<std::string>{"percent"});
  EXPECT_EQ(ids(searching("\"hi there\"")), std::vector<std::string>{"quote"});
  EXPECT_EQ(ids(searching("  NEEDLE ")), std::vector<std::string>{"long"});
  EXPECT_EQ(ids(searching("of")), (std::vector<std::string>{"percent", "near"}));

  MessagePage found = page(searching("needle"));
  ASSERT_EQ(found.items.size(), 1u);
  const std::string& excerpt = found.items[0].find("search_excerpt")->as_string();
  EXPECT_EQ(excerpt, std::string(29, 'x').append(" needle ").append(143, 'y'));

  MessagePage spaces = page(searching("    "));
  EXPECT_EQ(spaces.items.size(), 5u);
  for (const json::Value& item : spaces.items) EXPECT_TRUE(item.find("search_excerpt")->is_null());
}

TEST_F(ListJobsTest, SearchLooksAtTheShownEventsOnly) {
  EventRecord shown;
  shown.id = "ev-shown";
  shown.source_id = "src";
  shown.source_kind = "notification";
  shown.title = "Build finished";
  shown.body = "artifact ready";
  shown.source = "ci";
  shown.priority = shown.sensitivity = "normal";
  add_event(shown);
  Job from_event = job_at("from-event", 3);
  from_event.event_ids = {"missing", "ev-shown"};
  store({from_event, hidden_mail_job("hidden", 2, "secretword")});
  EXPECT_EQ(ids(searching("artifact")), std::vector<std::string>{"from-event"});
  EXPECT_TRUE(ids(searching("secretword")).empty());
  MessagePage p = page(searching("artifact"));
  EXPECT_EQ(p.items[0].find("search_excerpt")->as_string(), "Build finished artifact ready ci");
  EXPECT_TRUE(ids(searching("title")).size() == 1);  // only the visible job's own title

  // A job that keeps some of its events: the excerpt comes from the first
  // shown event that holds the text, past a hidden one and a missing one.
  EventRecord kept = shown;
  kept.id = "ev-kept";
  kept.body = "sharedword kept";
  add_event(kept);
  Job partly = job_at("partly", 4);
  partly.event_ids = {hidden_mail_job("partly-hidden", 1, "sharedword hidden").event_ids[0], "missing", kept.id};
  store({partly});
  MessagePage shared = page(searching("SharedWord"));
  ASSERT_EQ(shared.items.size(), 1u);
  EXPECT_EQ(shared.items[0].find("id")->as_string(), "partly");
  EXPECT_EQ(shared.items[0].find("search_excerpt")->as_string(), "Build finished sharedword kept ci");
}

// An event is parsed for the excerpt only where its stored text may hold the
// word: a text that holds it only through an escape, a slash or a quote
// written as escapes, or a letter that lower-cases to ASCII is still the
// first event found, before a later one that holds it plainly.
TEST_F(ListJobsTest, AnEventHoldingTheWordThroughItsStoredFormIsStillFound) {
  struct Case {
    const char* name;
    std::string body;    // as the event holds it
    std::string stored;  // the body as its stored text writes it
    std::string search;
  };
  const Case cases[] = {
      {"a letter escaped", "kalosa first", "k\\u0061losa first", "KALOSA"},
      {"a slash escaped", "path a/b/c first", "path a\\/b\\/c first", "a/b/c"},
      {"quotes", "say \"hi\" first", "say \\\"hi\\\" first", "\"hi\""},
      {"kelvin sign", "\u212Aalosa first", "\u212Aalosa first", "kalosa"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = std::to_string(n++);
    EventRecord before;
    before.id = "ev-before-" + tag;
    before.source_id = "src";
    before.source_kind = "notification";
    before.title = "Note";
    before.body = "nothing here";
    before.priority = before.sensitivity = "normal";
    EventRecord first = before;
    first.id = "ev-first-" + tag;
    first.body = c.body;
    EventRecord plain = before;
    plain.id = "ev-plain-" + tag;
    plain.body = c.search + " plain";
    add_event(before);
    std::string stored = json::to_text(first);
    const std::string written = json::to_text(json::Value(c.body));
    ASSERT_NE(stored.find(written), std::string::npos) << c.name;
    stored.replace(stored.find(written), written.size(), "\"" + c.stored + "\"");
    ASSERT_EQ(json::from_text<EventRecord>(stored).value_or(EventRecord{}).body, c.body) << c.name;
    exec("INSERT INTO events(id,source_id,created_at,data) VALUES('" + first.id + "','src',0,'" + stored + "')");
    add_event(plain);
    Job job = job_at("job-" + tag, 10 + n);
    job.event_ids = {before.id, first.id, plain.id};
    store({job});
    MessagePage found = page(searching(c.search));
    ASSERT_EQ(found.items.size(), 1u) << c.name;
    EXPECT_EQ(found.items[0].find("search_excerpt")->as_string(), "Note " + c.body + " ") << c.name;
    job.deleted = true;
    store({job});
  }
}

// A job of many events (a briefing's members') is searched through the
// offsets its indexed row keeps, which name the event that holds the word;
// the excerpt is the one that reading its events in order gives: from the
// first event that holds it, also for a word with a space that runs from an
// event's title into its body, an event gone since it was indexed or stored
// only since, a row indexed without offsets, and a job of two indexed rows.
// Each case runs led by the index and walked, with older jobs enough that
// hold the word: the walk's probe has then read the job's indexed text.
TEST_F(ListJobsTest, AJobOfManyEventsGivesTheExcerptOfItsFirstEventHoldingTheWord) {
  struct Case {
    const char* name;
    const char* search;
    std::string sql;  // run after the job is stored
    std::string excerpt;
    bool late = false;  // the job's second event is stored only after it
  };
  // A notification's event of the source "src".
  const auto note = [](std::string id, std::string title, std::string body, std::string source) {
    EventRecord e;
    e.id = std::move(id);
    e.source_id = "src";
    e.source_kind = "notification";
    e.title = std::move(title);
    e.body = std::move(body);
    e.source = std::move(source);
    e.priority = e.sensitivity = "normal";
    return e;
  };
  const EventRecord late = note("ev-late", "Late", "kalosa late", "");
  const Case cases[] = {
      {"named by the offsets", "KALOSA", "", "Note 5 body kalosa five src"},
      {"a space from a title into a body", "ka losa", "", "Note 3 ka losa three src"},
      {"the named event gone", "kalosa", "DELETE FROM events WHERE id='ev-m-5'", "Note 8 kalosa eight src"},
      {"indexed without offsets", "kalosa", "UPDATE jobs_fts_indexed SET event_starts=NULL",
       "Note 5 body kalosa five src"},
      {"an event missing when indexed, stored since",
       "kalosa", "INSERT INTO events VALUES('ev-late','src',1,'" + json::to_text(late) + "')", "Late kalosa late ", true},
      {"two indexed rows", "kalosa",
       "INSERT INTO jobs_fts(job_id,content) SELECT job_id,content FROM jobs_fts WHERE job_id LIKE 'many-%'",
       "Note 5 body kalosa five src"},
  };
  std::vector<Job> older;
  for (int i = 0; i < 130; ++i) older.push_back(job_at("older-" + std::to_string(1000 + i), 5, "older ka losa kalosa"));
  int n = 0;
  for (const bool walked : {false, true}) {
    for (const Case& c : cases) {
      exec("DELETE FROM jobs; DELETE FROM events;");
      if (walked) store(older);
      const std::map<int, std::string> bodies{{3, "losa three"}, {5, "body kalosa five"}, {8, "kalosa eight"},
                                              {9, "ka losa nine"}};
      Job job = job_at("many-" + std::to_string(n++), 10);
      for (int i = 0; i < 12; ++i) {
        const EventRecord e = note("ev-m-" + std::to_string(i), "Note " + std::to_string(i) + (i == 3 ? " ka" : ""),
                                   bodies.contains(i) ? bodies.at(i) : "nothing here", "src");
        add_event(e);
        job.event_ids.push_back(e.id);
      }
      if (c.late) job.event_ids.insert(job.event_ids.begin() + 1, late.id);
      store({job});
      if (!c.sql.empty()) exec(c.sql);
      MessagePage found = page(searching(c.search));
      ASSERT_EQ(found.items.size(), walked ? 50u : 1u) << c.name;
      EXPECT_EQ(found.items[0].find("id")->as_string(), job.id) << c.name << ", walked " << walked;
      EXPECT_EQ(found.items[0].find("search_excerpt")->as_string(), c.excerpt) << c.name << ", walked " << walked;
    }
  }
}

TEST_F(ListJobsTest, AVerificationCodeIsMaskedInTheRowAndKeptInTheStore) {
  Job code = job_at("code", 3, "Code 482913 for sign in");
  code.text = "Your verification code is 482913. Order 48291377 ships today.";
  code.mail_presentations = {{"ev-code", "Sign in 482913", "Bank", "body"}};
  Job plain = job_at("plain", 2, "Order 48291377");
  plain.text = "Order 48291377 ships today.";
  store({code, plain});

  struct Case {
    MessageQuery query;
    std::string id;
    std::string preview;
    std::string title;
  };
  const std::vector<Case> cases = {
      {{}, "code", "Your verification code is ••••••. Order 48291377 ships today.", "Code •••••• for sign in"},
      {searching("482913"), "code", "Your verification code is ••••••. Order 48291377 ships today.",
       "Code •••••• for sign in"},
      {searching("48291377"), "plain", "Order 48291377 ships today.", "Order 48291377"},
  };
  for (const Case& c : cases) {
    MessagePage p = page(c.query);
    const json::Value* row = nullptr;
    for (const json::Value& item : p.items) {
      if (item.find("id")->as_string() == c.id) row = &item;
    }
    ASSERT_NE(row, nullptr) << c.id;
    EXPECT_EQ(row->find("preview")->as_string(), c.preview);
    EXPECT_EQ(row->find("text")->as_string(), c.preview);
    EXPECT_EQ(row->find("title")->as_string(), c.title);
    const json::Value* excerpt = row->find("search_excerpt");
    if (c.id == "code" && !excerpt->is_null()) {
      for (const char* shown : {"Code 482913", "is 482913"}) {
        EXPECT_EQ(excerpt->as_string().find(shown), std::string::npos) << excerpt->as_string();
      }
      EXPECT_NE(excerpt->as_string().find("••••••"), std::string::npos) << excerpt->as_string();
    }
  }
  EXPECT_EQ(page({}).items[0].find("mail_presentations")->as_array()[0].find("title")->as_string(), "Sign in ••••••");
  EXPECT_NE(query<std::string>("SELECT data FROM jobs WHERE id='code'").find("482913"), std::string::npos);
}

// The list masks a code where the speech holds it back (the texts of mail
// and SMS, whose summaries may not repeat one), and shows a text that was
// spoken as it was spoken.
TEST_F(ListJobsTest, CodesAreMaskedOnlyWhereTheSpeechHoldsThemBack) {
  exec("INSERT INTO sources(id,data) VALUES('old-mail','{\"kind\":\"mail\"}')");
  struct Case {
    const char* id;
    domain::model::JobKind kind;
    const char* source_kind;  // of its event; empty: an event that does not say
    const char* source_id;
    bool masked;
  };
  const std::vector<Case> cases = {
      {"spoken", domain::model::JobKind::speak, "local", "local-ui", false},
      {"notified", domain::model::JobKind::event, "notification", "chat", false},
      {"posted", domain::model::JobKind::event, "webhook", "ci", false},
      {"texted", domain::model::JobKind::event, "sms", "phone", true},
      {"mailed", domain::model::JobKind::event, "mail", "work", true},
      {"mailed-before-kinds", domain::model::JobKind::event, "", "old-mail", true},
  };
  std::vector<Job> jobs;
  std::int64_t at = 10;
  for (const Case& c : cases) {
    EventRecord e;
    e.id = std::string("ev-") + c.id;
    e.source_id = c.source_id;
    e.source_kind = c.source_kind;
    e.priority = "normal";
    e.sensitivity = "normal";
    e.title = "Sign in";
    e.body = "Your verification code is 482913";
    add_event(e);
    Job job = job_at(c.id, at++, "Code 482913 for sign in");
    job.kind = c.kind;
    job.source_id = c.source_id;
    job.event_ids = {e.id};
    job.original_text = "Your verification code is 482913";
    job.text = c.masked ? "" : "Your verification code is 482913";
    if (c.masked) job.error = "摘要包含验证码，未播报；请重试整理";
    jobs.push_back(job);
  }
  store(jobs);

  for (const MessageQuery& query : {MessageQuery{}, searching("482913"), searching("verification code")}) {
    const MessagePage p = page(query);
    ASSERT_EQ(p.items.size(), cases.size()) << query.search.value_or("");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.id) + " " + query.search.value_or(""));
      const json::Value* row = nullptr;
      for (const json::Value& item : p.items) {
        if (item.find("id")->as_string() == c.id) row = &item;
      }
      ASSERT_NE(row, nullptr);
      const std::string code = c.masked ? "••••••" : "482913";
      EXPECT_EQ(row->find("preview")->as_string(), "Your verification code is " + code);
      EXPECT_EQ(row->find("title")->as_string(), "Code " + code + " for sign in");
      const json::Value* excerpt = row->find("search_excerpt");
      if (query.search) {
        ASSERT_TRUE(excerpt->is_string());
        EXPECT_NE(excerpt->as_string().find(code), std::string::npos) << excerpt->as_string();
        if (c.masked) {
          EXPECT_EQ(excerpt->as_string().find("482913"), std::string::npos) << excerpt->as_string();
        }
      }
    }
  }
}

TEST_F(ListJobsTest, ExpiredIsTheShownStatus) {
  const std::int64_t now = platform::unix_now_ms();
  Job lapsed = job_at("lapsed", 3);
  lapsed.status = "failed";
  lapsed.expires_at = now - 1000;
  Job due_now = job_at("due-now", 2);
  due_now.expires_at = now;
  Job later = job_at("later", 1);
  later.expires_at = now + 3'600'000;
  store({lapsed, due_now, later});

  auto by = [](std::optional<std::string> status, std::optional<std::string> view) {
    MessageQuery q;
    q.status = std::move(status);
    q.view = std::move(view);
    return q;
  };
  EXPECT_EQ(ids(by("expired", {})), std::vector<std::string>{"lapsed"});
  EXPECT_TRUE(ids(by("failed", {})).empty());
  EXPECT_EQ(ids(by({}, "pending")), std::vector<std::string>{"later"});
  EXPECT_EQ(ids(by({}, "history")), std::vector<std::string>{"lapsed"});
}

TEST_F(ListJobsTest, ReplaysDeletedAndBriefingOriginalsNeverAppear) {
  Job replay = job_at("replay", 5);
  replay.replay_of = "kept";
  Job deleted = job_at("deleted", 4);
  deleted.deleted = true;
  Job original = job_at("original", 3);
  Job briefing = job_at("briefing", 2);
  store({job_at("kept", 6), replay, deleted, original, briefing});
  exec("INSERT INTO briefing_members(briefing_job_id,original_job_id,episode_id,ordinal) VALUES('briefing','original','ep',0)");
  EXPECT_EQ(ids({}), (std::vector<std::string>{"kept", "briefing"}));
  EXPECT_EQ(ids(searching("title")), (std::vector<std::string>{"kept", "briefing"}));
}

TEST_F(ListJobsTest, AScanBudgetOfHiddenRowsEndsAtTheLastRowExamined) {
  std::vector<Job> jobs{job_at("visible", 1)};
  for (int i = 0; i < 1030; ++i) jobs.push_back(hidden_mail_job("h" + std::to_string(10000 + i), 2000 - i));
  store(jobs);
  MessagePage p = page({});
  EXPECT_TRUE(p.items.empty());
  ASSERT_TRUE(p.next);
  // The 1024th newest row: created_at 2000 - 1023.
  EXPECT_EQ(*p.next, (MessageCursor{977, "h11023"}));
  MessageQuery rest;
  rest.before = p.next;
  EXPECT_EQ(ids(rest), std::vector<std::string>{"visible"});
}

// A search walks the newest rows and asks the index about each, then, past
// a thousand rows, lets the index's matches lead; a phrase with few matches
// is led by the index from the start: whichever way, every query answers
// the jobs of the unsearched list that hold the text, in its order, page by
// page.
TEST_F(ListJobsTest, SearchAnswersTheListsMatchesInItsOrderPageByPage) {
  constexpr int kJobs = 1300;
  std::vector<Job> jobs;
  std::map<std::string, std::string> titles;
  for (int i = 0; i < kJobs; ++i) {
    std::string title = "common 共通 item";
    if (i % 97 == 0) title += " qz";
    if (i == 3 || i == 10 || i == 200 || i == 1290) title += " rareword";
    if (i % 7 == 0) title += " Weekly";
    // A phrase held by one row less than a batch of 128, which the index
    // leads from the start, and one held by a whole batch, which is walked.
    if (i % 10 == 0 && i < 1270) title += " fewmatch";
    if (i % 10 == 1 && i < 1280) title += " batchmatch";
    // Phrases none of the newest 300 rows holds: more than a few, and fewer
    // than a batch or more than one.
    if (i % 20 == 2 && i < 1000) title += " sparsematch";
    if (i % 5 == 3 && i < 1000) title += " deepmatch";
    // Pairs share a created_at, so the id breaks the ties.
    Job job = job_at("job-" + std::to_string(10000 + i), 1000 + i / 2, title);
    job.source_id = i % 2 == 0 ? "s1" : "s2";
    job.handled = i % 3 == 0;
    job.archived = i % 5 == 0;
    if (i % 4 == 0) job.status = "completed";
    titles[job.id] = text::unicode_lowercase(title);
    jobs.push_back(std::move(job));
  }
  store(jobs);
  std::vector<Job> hidden;
  for (int i = 0; i < 3; ++i) {
    hidden.push_back(hidden_mail_job("hidden-" + std::to_string(i), 1000 + 300 * i, "common rareword"));
    titles[hidden.back().id] = "title";
  }
  store(hidden);

  struct Case {
    const char* name;
    const char* search;
    const char* needle;  // what the matching titles hold
    std::function<void(MessageQuery&)> filter;
  };
  const auto none = [](MessageQuery&) {};
  const Case cases[] = {
      {"every job", "common", "common", none},
      {"every job, CJK", "共通", "共通", none},
      {"rare, deep and new", "rareword", "rareword", none},
      {"rare, two characters", "qz", "qz", none},
      {"one in seven, other case", "WEEKLY", "weekly", none},
      {"no job", "absent", "absent", none},
      {"a batch less one", "fewmatch", "fewmatch", none},
      {"a batch, small pages", "batchmatch", "batchmatch", [](MessageQuery& q) { q.limit = 9; }},
      {"more than a few, none new", "sparsematch", "sparsematch", none},
      {"more than a batch, none new", "deepmatch", "deepmatch", none},
      {"source", "common", "common", [](MessageQuery& q) { q.source_id = "s2"; }},
      {"handled, small pages", "weekly", "weekly", [](MessageQuery& q) {
         q.handled = true;
         q.limit = 7;
       }},
      {"archived", "item", "item", [](MessageQuery& q) { q.archived = false; }},
      {"status", "common", "common", [](MessageQuery& q) { q.status = "completed"; }},
      {"view", "rareword", "rareword", [](MessageQuery& q) { q.view = "history"; }},
      {"after a cursor", "common", "common", [](MessageQuery& q) { q.before = MessageCursor{1500, "job-11000"}; }},
  };
  for (const Case& c : cases) {
    MessageQuery plain;
    c.filter(plain);
    std::vector<std::string> expected;
    for (const std::string& id : walk(plain)) {
      if (titles.at(id).find(c.needle) != std::string::npos) expected.push_back(id);
    }
    MessageQuery searched = plain;
    searched.search = c.search;
    EXPECT_EQ(walk(searched), expected) << c.name;
  }
  // The rare word's jobs lie on both sides of the walked rows.
  EXPECT_EQ(walk(searching("rareword")),
            (std::vector<std::string>{"job-11290", "job-10200", "job-10010", "job-10003"}));
}

// A walked search asks the full-text index about the rows its newest
// matches cover and reads the others' indexed texts; either way a job is
// found exactly where its lower-cased text holds the word: also through the
// Kelvin sign, and for a word ending in "i" through U+0130, which lower-cases
// to an "i" and a combining dot. The jobs are indexed partly against their
// order, some of them again later, so that the walk meets rows of both kinds.
TEST_F(ListJobsTest, AWalkedSearchFindsWhatTheLowerCasedTextsHold) {
  constexpr int kJobs = 400;
  std::vector<Job> jobs;
  std::map<std::string, std::string> titles;
  for (int i = 0; i < kJobs; ++i) {
    std::string title = "item";
    if (i % 2 == 0) title += " kalosi kalosa";
    if (i % 37 == 5) title += " KALOS\u0130 end";
    if (i % 41 == 7) title += " \u212Aalosa";
    if (i % 3 == 0) title += " Turuvi";
    titles["job-" + std::to_string(10000 + i)] = text::unicode_lowercase(title);
    jobs.push_back(job_at("job-" + std::to_string(10000 + i), 1000 + i, title));
  }
  std::vector<Job> newest_first(jobs.rbegin(), jobs.rbegin() + kJobs / 2);
  store(newest_first);
  store(std::vector<Job>(jobs.begin(), jobs.begin() + kJobs / 2));
  std::vector<Job> again;
  for (int i = 0; i < kJobs; i += 9) {
    again.push_back(jobs[i]);
    again.back().text = "spoken again";
  }
  store(again);

  for (const char* search : {"kalosi", "KALOSI", "kalosa", "turuvi", "item"}) {
    const std::string needle = text::unicode_lowercase(search);
    std::vector<std::string> expected;
    for (const std::string& id : walk(MessageQuery{})) {
      if (titles.at(id).find(needle) != std::string::npos) expected.push_back(id);
    }
    ASSERT_GE(expected.size(), 12u) << search;
    EXPECT_EQ(walk(searching(search)), expected) << search;
  }
}

// The list walks an index of the rows it may show: over random histories
// of deleted jobs, replays and briefing originals, changed after they were
// stored, every query pages through what a full read of the table, filtered
// and ordered as the list is, gives.
TEST_F(ListJobsTest, PagesAreTheFullReadsShownRowsAsTheHistoryChanges) {
  auto texts = [this](std::string sql, int column) {
    auto rows = on_db([sql = std::move(sql), column](sqlite::Connection& c) {
      return sqlite::query_column_texts(c, sql, column);
    });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(std::vector<std::string>{});
  };
  const std::vector<std::string> plan =
      texts("EXPLAIN QUERY PLAN " + list_statement(ListStatement::kPlain, false), 3);
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan.front(), "SCAN jobs USING INDEX jobs_listed_shown");
  // A later batch seeks to its cursor rather than walking again from the newest row.
  for (ListStatement kind : {ListStatement::kPlain, ListStatement::kWalk}) {
    const std::vector<std::string> after = texts("EXPLAIN QUERY PLAN " + list_statement(kind, true), 3);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), "SEARCH jobs USING INDEX jobs_listed_shown ((created_at,id)<(?,?))");
  }

  std::mt19937 random(5);
  auto chance = [&random](int in) { return std::uniform_int_distribution<int>(0, in - 1)(random) == 0; };
  std::vector<Job> jobs;
  for (int i = 0; i < 450; ++i) {
    // Runs of hidden rows, and times that repeat.
    const bool hidden_run = (i / 50) % 3 == 1;
    Job job = job_at("job-" + std::to_string(10000 + i), 1000 + i / 3, i % 4 == 0 ? "weekly note" : "note");
    job.source_id = i % 2 == 0 ? "s1" : "s2";
    job.handled = chance(3);
    job.archived = chance(5);
    job.status = chance(2) ? "completed" : "queued";
    job.deleted = chance(hidden_run ? 2 : 10);
    if (chance(hidden_run ? 3 : 15)) job.replay_of = "job-10000";
    jobs.push_back(std::move(job));
  }
  store(jobs);
  std::string members;
  for (int i = 0; i < 450; ++i) {
    if (!chance((i / 50) % 3 == 1 ? 2 : 12)) continue;
    members += "INSERT INTO briefing_members(briefing_job_id,original_job_id,episode_id,ordinal) VALUES('job-" +
               std::to_string(10000 + (i + 1) % 450) + "','job-" + std::to_string(10000 + i) + "','ep'," +
               std::to_string(i) + ");";
  }
  exec(members);

  // The jobs a full read shows for `q`, in the list's order.
  auto full_read = [&](const MessageQuery& q, const char* needle) {
    std::vector<Job> shown;
    for (const std::string& data :
         texts("SELECT data FROM jobs WHERE id NOT IN (SELECT original_job_id FROM briefing_members)", 0)) {
      Job job = json::from_text<Job>(data).value();
      if (job.deleted || job.replay_of) continue;
      if ((q.source_id && job.source_id != *q.source_id) || (q.handled && job.handled != *q.handled) ||
          (q.archived && job.archived != *q.archived) || (q.status && job.status != *q.status)) {
        continue;
      }
      if (needle && job.title.find(needle) == std::string::npos) continue;
      shown.push_back(std::move(job));
    }
    std::ranges::sort(shown, [](const Job& a, const Job& b) {
      return std::tie(a.created_at, a.id) > std::tie(b.created_at, b.id);
    });
    std::vector<std::string> out;
    for (const Job& job : shown) out.push_back(job.id);
    return out;
  };
  struct Case {
    const char* name;
    std::function<void(MessageQuery&)> filter;
  };
  const Case cases[] = {
      {"every job", [](MessageQuery&) {}},
      {"source, small pages", [](MessageQuery& q) {
         q.source_id = "s2";
         q.limit = 9;
       }},
      {"handled", [](MessageQuery& q) { q.handled = true; }},
      {"not archived", [](MessageQuery& q) { q.archived = false; }},
      {"status", [](MessageQuery& q) { q.status = "completed"; }},
  };
  // Changes after the first checks: rows become hidden and shown again.
  const std::string changes[] = {
      "UPDATE jobs SET data=json_set(data,'$.deleted',json('false')) WHERE id IN ('job-10051','job-10052',"
      "'job-10060');UPDATE jobs SET data=json_set(data,'$.deleted',json('true')) WHERE id IN ('job-10003',"
      "'job-10004');UPDATE jobs SET data=json_remove(data,'$.replay_of') WHERE id IN (SELECT id FROM jobs WHERE "
      "id>'job-10050' ORDER BY id LIMIT 40);DELETE FROM briefing_members WHERE ordinal%3=0;",
      "UPDATE jobs SET data=json_set(data,'$.replay_of','job-10001') WHERE id IN ('job-10002','job-10400');"
      "DELETE FROM jobs WHERE id IN ('job-10005','job-10100');"
      // A link moved to another original, and one added.
      "UPDATE briefing_members SET original_job_id='job-10007' WHERE original_job_id=(SELECT min(original_job_id) "
      "FROM briefing_members) AND NOT EXISTS(SELECT 1 FROM briefing_members WHERE original_job_id='job-10007');"
      "INSERT OR IGNORE INTO briefing_members(briefing_job_id,original_job_id,episode_id,ordinal) "
      "VALUES('job-10449','job-10020','ep',9000);"};
  // A marked job is always one that a briefing holds; once saved, every
  // job that a briefing holds is marked.
  auto count = [&texts](const char* where) {
    return texts(std::string("SELECT CAST(count(*) AS TEXT) FROM jobs WHERE ") + where, 0);
  };
  const std::vector<std::string> none{"0"};
  auto marks_hold = [&](bool saved) {
    EXPECT_EQ(count("in_briefing=1 AND id NOT IN (SELECT original_job_id FROM briefing_members)"), none);
    if (saved) {
      EXPECT_EQ(count("in_briefing=0 AND id IN (SELECT original_job_id FROM briefing_members)"), none);
    }
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    marks_hold(false);
    for (const Case& c : cases) {
      MessageQuery q;
      c.filter(q);
      EXPECT_EQ(walk(q), full_read(q, nullptr)) << c.name;
      q.search = "Weekly";
      EXPECT_EQ(walk(q), full_read(q, "weekly")) << c.name << ", searched";
    }
    if (round == 0) {
      store(jobs);
      marks_hold(true);
    }
    if (round < 2) exec(changes[round]);
  }
}

TEST(SearchTextTest, PhrasePatternAndExcerpt) {
  EXPECT_EQ(fts_phrase_query(" ab "), std::nullopt);
  EXPECT_EQ(fts_phrase_query(" a\"b "), std::optional<std::string>("\"a\"\"b\""));
  EXPECT_EQ(fts_phrase_query("中文字"), std::optional<std::string>("\"中文字\""));
  EXPECT_EQ(like_contains_pattern(" A%_\\ "), "%a\\%\\_\\\\%");

  struct Case {
    std::string text;
    std::string needle;
    std::string excerpt;
  };
  std::string cjk;
  for (int i = 0; i < 50; ++i) cjk += "字";
  const Case cases[] = {
      {"Match at the start", "match", "Match at the start"},
      {std::string(29, 'a') + "Zed", "zed", std::string(29, 'a') + "Zed"},
      {std::string(45, 'a') + "zed" + std::string(200, 'b'), "zed",
       std::string(30, 'a') + "zed" + std::string(147, 'b')},
      {cjk + "目标" + cjk, "目标", cjk.substr(0, 30 * 3) + "目标" + cjk},
      {"no match here", "zzz", "no match here"},
      {"", "x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(make_search_excerpt(c.text, c.needle), c.excerpt) << c.text;

  // The lower-cased text holds the needle exactly when lower-casing all of
  // it does: also through the only characters besides A to Z that lower-case
  // to ASCII (U+0130, U+212A), final sigma and characters that lengthen.
  struct Holds {
    std::string text;
    std::string needle;
    bool holds;
  };
  const Holds holds[] = {
      {"Kalosa Rusaru", "kalosa", true},
      {"KALOS KALOSA", "kalosa", true},
      {"A[", "a{", false},
      {"X@Y", "x`y", false},
      {"\u212Aalosa", "kalosa", true},
      {"X\u0130Y", "xi", true},
      {"X\u0130Y", "xy", false},
      {"Ka-losa", "kalosa", false},
      {"\u039F\u0394\u039F\u03A3 \u03A3\u0391\u03A3", "\u03BF\u03B4\u03BF\u03C2 \u03C3", true},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3", false},
      {"\u03BF\u03B4\u03BF\u03C3", "\u03BF\u03B4\u03BF\u03C3", true},
      {"季度预算评审", "预算", true},
      {"\u00C4BC", "\u00E4bc", true},
      {"STRASSE", "stra\u00DFe", false},
      {"", "a", false},
      {"abc", "abcd", false},
  };
  for (const Holds& h : holds) {
    EXPECT_EQ(lowered_text_holds(h.text, h.needle), h.holds) << h.text << " / " << h.needle;
    EXPECT_EQ(lowered_text_holds(h.text, h.needle),
              text::unicode_lowercase(h.text).find(h.needle) != std::string::npos)
        << h.text << " / " << h.needle;
  }
}

}  // namespace
}  // namespace vurn::storage::db_messages

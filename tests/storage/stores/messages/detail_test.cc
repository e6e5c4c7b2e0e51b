/*
 * Checks how a stored job is read back for display: the detail view, the paged original text and
 * the paged events. Each test seeds a database through the fixture helpers, calls the reading
 * functions and compares the returned JSON or error message. Jobs are written through save_job,
 * while events, mail ledger and visibility rows go in with plain SQL. A job's updated_at serves as
 * its revision, and the page calls must present the current one.
 */
#include "storage/stores/messages/detail.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/event_record.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vurn::storage::db_messages {
namespace {

namespace json = domain::json;
using domain::model::EventRecord;
using domain::model::Job;

EventRecord event(std::string id, std::string kind, std::string body = "body") {
  EventRecord e;
  e.id = std::move(id);
  e.source_id = "src";
  e.source_kind = std::move(kind);
  // Reads e.id, because the parameter id has already been moved from.
  e.title = "title " + e.id;
  e.body = std::move(body);
  e.priority = e.sensitivity = "normal";
  e.created_at = 1;
  return e;
}

class MessageDetailTest : public db_fixture::ServiceDbTest {
 protected:
  Job store(Job job) {
    // A job without a timestamp gets 500, which is the revision the text paging test passes and
    // expects.
    if (job.updated_at == 0) job.updated_at = 500;
    // save_job stamps updated_at only through the caller's value.
    auto saved = on_db([job](sqlite::Connection& c) { return db_jobs::save_job(c, job); });
    // EXPECT rather than ASSERT, since ASSERT_TRUE can only be used in a function returning void.
    EXPECT_TRUE(saved) << saved.error().message();
    return job;
  }
  // Writes id, source_id and created_at as columns and the whole event again as JSON in data. A
  // failed ASSERT here leaves only this helper; the calling test goes on.
  void add(const EventRecord& e) {
    auto done = on_db([e](sqlite::Connection& c) {
      return c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", e.id, e.source_id,
                       e.created_at, json::to_text(e));
    });
    ASSERT_TRUE(done) << done.error().message();
  }
  // The order of the vector becomes the order of event_ids, and the paging tests expect events
  // back in that order. The job is saved at the end, so tests that need further job fields build
  // and store it themselves.
  Job job_with(std::string id, std::vector<EventRecord> events) {
    Job job = vurn::testing::test_job(std::move(id));
    job.title = "job title";
    for (const EventRecord& e : events) {
      add(e);
      job.event_ids.push_back(e.id);
    }
    return store(job);
  }
  std::int64_t revision(const std::string& id) {
    return query<std::int64_t>("SELECT json_extract(data,'$.updated_at') FROM jobs WHERE id='" + id + "'");
  }
  json::Value detail(const std::string& id) {
    auto found = run(job_detail(db(), id));
    EXPECT_TRUE(found) << found.error().message();
    return found.value_or(json::Value());
  }
  // Looks up the stored revision first, so paging tests never trip the CONTENT_CHANGED check.
  // Tests of a wrong revision call job_page_by_source directly.
  Result<json::Value> events(const std::string& id, std::uint64_t offset) {
    return run(job_page_by_source(db(), id, offset, revision(id)));
  }
  // Ids of a page's events, then its next as text.
  std::string page_of(const std::string& id, std::uint64_t offset) {
    // An error comes back as its message, so one string comparison covers both outcomes. A page
    // holding m2 with more to follow reads "m2,2", and an empty last page reads "null".
    auto page = events(id, offset);
    if (!page) return page.error().message();
    std::string out;
    for (const json::Value& e : page->find("events")->as_array()) out += e.find("id")->as_string() + ",";
    return out + json::to_text(*page->find("next"));
  }
};

TEST_F(MessageDetailTest, DeletedAndHiddenJobsCannotBeOpened) {
  Job gone = vurn::testing::test_job("gone");
  gone.deleted = true;
  store(gone);
  EventRecord promo = event("promo", "mail");
  // This identity matches the ledger key inserted below, whose visibility row says promotion. As
  // it is the job's only event, the whole job is refused.
  promo.mail_identity = "m-promo";
  job_with("promo-job", {promo});
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('m-promo','a','INBOX',1,1);"
       "INSERT INTO mail_visibility VALUES('m-promo','promotion')");
  struct Case {
    const char* id;
    const char* error;
  };
  // A deleted job gives the same error as an id that was never stored, and both reading functions
  // must agree on it.
  for (const Case& c : {Case{"gone", "Query returned no rows"}, Case{"unknown", "Query returned no rows"},
                        Case{"promo-job", kHiddenByPolicyText}}) {
    auto found = run(job_detail(db(), c.id));
    ASSERT_FALSE(found) << c.id;
    EXPECT_EQ(found.error().message(), c.error) << c.id;
    auto text = run(original_text_page(db(), c.id, 0, 500));
    ASSERT_FALSE(text) << c.id;
    EXPECT_EQ(text.error().message(), c.error) << c.id;
  }
}

TEST_F(MessageDetailTest, OriginalTextIsCutAndPagedByCharacters) {
  struct Case {
    std::size_t chars;
    json::Value original_next;
  };
  // Exactly 32000 characters fit, so next is null. One more character leaves a remainder starting
  // at offset 32000.
  for (const Case& c : {Case{32000, json::Value()}, Case{32001, json::Value(std::uint64_t{32000})}}) {
    Job job = vurn::testing::test_job("text-" + std::to_string(c.chars));
    job.original_text = std::string(c.chars, 'a');
    store(job);
    json::Value d = detail(job.id);
    EXPECT_EQ(*d.find("original_next"), c.original_next) << c.chars;
    const json::Value& shown = *d.find("job");
    EXPECT_EQ(shown.find("original_text")->as_string().size(), 32000u);
    EXPECT_EQ(*shown.find("original_available"), json::Value(true));
    EXPECT_EQ(*shown.find("detail_loaded"), json::Value(true));
    EXPECT_EQ(*shown.find("presentation_count"), json::Value(std::uint64_t{0}));
    EXPECT_EQ(*d.find("revision"), json::Value(500));
  }

  // 70000 characters of three bytes each, in pages of 32000 characters.
  std::string long_text;
  // Two alternating characters make a page that starts one character off compare as different.
  for (int i = 0; i < 70000; ++i) long_text += i % 2 ? "文" : "字";
  Job job = vurn::testing::test_job("long");
  job.original_text = long_text;
  store(job);
  struct Page {
    std::uint64_t offset;
    std::size_t chars;
    json::Value next;
  };
  // The third page ends at 64000 + 6000 = 70000, so next is null. Offset 80000 lies past the end
  // and yields empty text, not an error.
  for (const Page& p : {Page{0, 32000, json::Value(std::uint64_t{32000})},
                        Page{32000, 32000, json::Value(std::uint64_t{64000})}, Page{64000, 6000, json::Value()},
                        Page{80000, 0, json::Value()}}) {
    auto page = run(original_text_page(db(), "long", p.offset, 500));
    ASSERT_TRUE(page) << page.error().message();
    // Offsets count characters, so they are tripled to get bytes. The clamp matters for offset
    // 80000: 240000 exceeds the 210000 bytes, and substr would throw.
    EXPECT_EQ(page->find("text")->as_string(), long_text.substr(std::min(p.offset * 3, long_text.size()), p.chars * 3))
        << p.offset;
    EXPECT_EQ(*page->find("next"), p.next) << p.offset;
    EXPECT_EQ(*page->find("revision"), json::Value(500));
  }
  // 499 is below the stored revision and the 501 used next is above it; both are refused, so a
  // newer number does not pass either.
  auto stale = run(original_text_page(db(), "long", 0, 499));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "CONTENT_CHANGED");
  auto stale_events = run(job_page_by_source(db(), "long", 0, 501));
  ASSERT_FALSE(stale_events);
  EXPECT_EQ(stale_events.error().message(), "CONTENT_CHANGED");
}

TEST_F(MessageDetailTest, MailsArePagedOneByOneAndNotificationsByTen) {
  job_with("mails", {event("m1", "mail"), event("m2", "mail"), event("m3", "mail")});
  json::Value d = detail("mails");
  ASSERT_EQ(d.find("events")->as_array().size(), 1u);
  EXPECT_EQ(*d.find("events_next"), json::Value(std::uint64_t{1}));
  EXPECT_EQ(*d.find("original_next"), json::Value());
  EXPECT_EQ(page_of("mails", 1), "m2,2");
  EXPECT_EQ(page_of("mails", 2), "m3,null");
  // An offset equal to the event count is a valid empty page, but one beyond it is an error,
  // unlike in text paging.
  EXPECT_EQ(page_of("mails", 3), "null");
  EXPECT_EQ(page_of("mails", 4), kInvalidSourceCursorText);

  std::vector<EventRecord> notes;
  for (int i = 0; i < 25; ++i) notes.push_back(event("n" + std::to_string(10 + i), "notification"));
  job_with("notes", notes);
  auto names = [](int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += "n" + std::to_string(10 + i) + ",";
    return out;
  };
  EXPECT_EQ(page_of("notes", 0), names(0, 10) + "10");
  EXPECT_EQ(page_of("notes", 10), names(10, 20) + "20");
  EXPECT_EQ(page_of("notes", 20), names(20, 25) + "null");

  // Size also closes a page before ten notifications are reached. big1 with 200000 bytes stands
  // alone, while big2 with 60000 and the short big3 share the next page.
  job_with("big", {event("big1", "notification", std::string(200000, 'b')),
                   event("big2", "notification", std::string(60000, 'c')), event("big3", "notification")});
  EXPECT_EQ(page_of("big", 0), "big1,1");
  EXPECT_EQ(page_of("big", 1), "big2,big3,null");
}

TEST_F(MessageDetailTest, EventsShowTheirSourceKindAndPartlyHiddenMail) {
  // Both events carry no kind of their own. The first takes it from the sources row for hook; the
  // second has no such row and stays empty.
  EventRecord plain = event("plain", "");
  plain.source_id = "hook";
  EventRecord orphan = event("orphan", "");
  orphan.source_id = "no-such-source";
  exec("INSERT INTO sources(id,data) VALUES('hook','{\"kind\":\"notification\"}')");
  job_with("kinds", {plain, orphan});
  auto page = events("kinds", 0);
  ASSERT_TRUE(page) << page.error().message();
  const json::Array& shown = page->find("events")->as_array();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(*shown[0].find("source_kind"), json::Value("notification"));
  EXPECT_EQ(*shown[1].find("source_kind"), json::Value(""));

  job_with("mixed-job", {event("mixed", "mail")});
  // Two ledger rows point to this job through notification_job, but only k1 is marked as
  // promotion. The job therefore still opens, with the event's title and body replaced by a notice
  // that some members are hidden.
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,notification_job) VALUES"
       "('k1','a','INBOX',1,1,'mixed-job'),('k2','a','INBOX',1,2,'mixed-job');"
       "INSERT INTO mail_visibility VALUES('k1','promotion')");
  json::Value d = detail("mixed-job");
  const json::Value& first = d.find("events")->as_array().at(0);
  EXPECT_EQ(first.find("title")->as_string(), "需要核对的历史邮件");
  EXPECT_EQ(first.find("body")->as_string(), "部分原始成员已按邮件类型隐藏，请查看原文核对其余事项。");
}

TEST_F(MessageDetailTest, PresentationsBelongToTheirEvents) {
  Job one = vurn::testing::test_job("one");
  add(event("solo", "mail"));
  one.event_ids = {"solo"};
  // The values are event id, title, sender and body, as the expected JSON shows. With a single
  // event, a presentation without an event id keeps its body.
  one.mail_presentations = {{"", "Subject", "Sender", "Body"}};
  store(one);
  json::Value d = detail("one");
  EXPECT_EQ(json::to_text(*d.find("job")->find("mail_presentations")),
            R"([{"body":"Body","event_id":"","sender":"Sender","title":"Subject"}])");

  // Two events: the unnamed presentation belongs to neither page and the
  // detail keeps it without its body.
  Job two = vurn::testing::test_job("two");
  add(event("t1", "mail"));
  add(event("t2", "mail"));
  two.event_ids = {"t1", "t2"};
  two.mail_presentations = {{"", "Subject", "Sender", "Body"}};
  store(two);
  json::Value d2 = detail("two");
  EXPECT_EQ(json::to_text(*d2.find("job")->find("mail_presentations")),
            R"([{"body":"","event_id":"","sender":"Sender","title":"Subject"}])");
  // The unnamed presentation is still counted, although its body is blank.
  EXPECT_EQ(*d2.find("job")->find("presentation_count"), json::Value(std::uint64_t{1}));
}

}  // namespace
}  // namespace vurn::storage::db_messages

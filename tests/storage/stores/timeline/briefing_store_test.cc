#include "storage/stores/timeline/briefing_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace vurn::storage {
namespace {

using domain::model::EventRecord;
using domain::model::Job;
using domain::model::Source;

class BriefingTimelineStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    connection_.emplace(std::move(*opened));
    db_ = connection_->handle();
    exec("CREATE TABLE sources(id TEXT PRIMARY KEY, token_hash TEXT, data TEXT NOT NULL);"
         "CREATE TABLE events(id TEXT PRIMARY KEY, source_id TEXT NOT NULL,"
         " created_at INTEGER NOT NULL, data TEXT NOT NULL);");
  }

  void exec(const char* sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
  }
  void insert(const char* sql, const std::string& id, const std::string& data) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, data.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  void put_source(const Source& s) {
    insert("INSERT INTO sources(id, data) VALUES(?1, ?2)", s.id, domain::json::to_text(s));
  }
  void put_event(const EventRecord& e) {
    insert("INSERT INTO events(id, source_id, created_at, data) VALUES(?1, 's', 0, ?2)", e.id,
           domain::json::to_text(e));
  }

  static Source mail_source() {
    Source s;
    s.id = "mail";
    s.name = "Mail";
    s.kind = "mail";
    s.enabled = true;
    s.sensitivity = "normal";
    s.summary_enabled = true;
    s.config = domain::json::Value(domain::json::Object{});
    return s;
  }
  static EventRecord event(std::string id, std::int64_t at) {
    EventRecord e;
    e.id = std::move(id);
    e.source_id = "mail";
    e.created_at = at;
    return e;
  }

  sqlite::Connection& conn() { return *connection_; }

  std::optional<sqlite::Connection> connection_;
  sqlite3* db_ = nullptr;  // the connection's handle, for the rows the tests write
};

TEST_F(BriefingTimelineStoreTest, LoadsSourceRowsByBoundId) {
  put_source(mail_source());
  auto found = load_source_row(conn(), "mail");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, mail_source());
  // The id is a bound value, never part of the statement.
  for (std::string_view id : {"absent", "x' OR '1'='1"}) {
    auto none = load_source_row(conn(), id);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(*none) << id;
  }

  insert("INSERT INTO sources(id, data) VALUES(?1, ?2)", "broken", R"({"id":"broken"})");
  auto broken = load_source_row(conn(), "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "missing field `name` at line 1 column 15");
}

TEST_F(BriefingTimelineStoreTest, LoadsJobEventsSortedStablyAndSkipsMissingIds) {
  put_event(event("late", 30));
  put_event(event("first", 10));
  put_event(event("tie", 10));
  Job job;
  job.event_ids = {"late", "tie", "gone", "first"};
  auto events = load_job_events(conn(), job);
  ASSERT_TRUE(events) << events.error().message();
  std::vector<std::string> ids;
  for (const EventRecord& e : *events) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tie", "first", "late"}));
}

TEST_F(BriefingTimelineStoreTest, StatementFailuresGiveTheDatabaseText) {
  exec("DROP TABLE events; DROP TABLE sources;");
  Job job;
  job.event_ids = {"e"};
  auto events = load_job_events(conn(), job);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().message(), "no such table: events");
  auto source = load_source_row(conn(), "mail");
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().message(), "no such table: sources");
}

TEST_F(BriefingTimelineStoreTest, TimelineReadsThroughTheConnection) {
  put_source(mail_source());
  put_event(event("e1", 0));
  Job job;
  job.id = "j1";
  job.source_id = "mail";
  job.event_ids = {"e1"};
  job.text = "Summary";
  job.output_language = "en";
  job.summary_mode = "ai";
  domain::notification_policy::TimelineServices services;
  services.local_time = [](std::int64_t) {
    return std::optional<domain::notification_policy::LocalDateTime>({1, 2, 3, 4});
  };
  SqliteTimelineStore store(conn());
  const std::vector<Job> members = {job};
  auto text = domain::notification_policy::timeline_briefing_text(store, members, "en", services);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, std::optional<std::string>("01/02 03:04: Mail: Summary"));
}

}  // namespace
}  // namespace vurn::storage
